/*
 * Checks how a capture strategy is chosen and which rules surround its use. A CaptureProbe says
 * what the focused surface offers, an AdapterDescriptor says in which order strategies may be
 * tried, and the planner combines them into a plan with a strategy, a support level and perhaps a
 * diagnostic. Gates on trust, sensitivity, size and completeness run before that order is looked
 * at. The remaining tests cover the clipboard policy, the lease that ties text markers to an edit
 * session, and the record of process launches on which manual accessibility was tried.
 */
#include "integration/engine/CaptureLadderPlanner.hpp"
#include "base/Json.hpp"
#include "integration/engine/CaptureAccessorEvidence.hpp"

#include "integration/engine/EngineFixtures.hpp"

#include <gtest/gtest.h>

namespace murla {
namespace {

using namespace std::chrono_literals;
using Strategy = CaptureStrategyID;
using Level = IntegrationSupportLevel;
using Code = IntegrationDiagnosticCode;

// Searches the catalog by id and returns a reference into it, so a test that wants to alter an
// adapter must take a copy first. An id missing from the catalog throws, which stops the test
// instead of letting it go on with another adapter.
const AdapterDescriptor& builtInAdapter(AdapterID id) {
    for (const auto& adapter : BuiltInAdapterCatalog::defaults()) {
        if (adapter.id == id) {
            return adapter;
        }
    }
    throw std::logic_error("no such built-in adapter");
}

// A trusted, readable probe of a small selection that offers nothing yet.
CaptureProbe readableProbe() {
    // The first two flags are trust and permission for sensitive content. The other flags are off
    // and tests switch them on by name; 100 bytes stays far below the built-in limit.
    return CaptureProbe(true, true, false, false, false, false, false, false, 100);
}

TEST(CaptureLadderPlannerTest, GatesComeFirst) {
    const CaptureLadderPlanner planner(BuiltInAdapterCatalog::kMaximumPayloadBytes);
    const auto& generic = builtInAdapter(AdapterID::genericAppKit);
    auto probe = readableProbe();
    // With a usable public range the plan would succeed, so the refusals below come from the gates
    // and not from a lack of strategies.
    probe.hasPublicRange = true;

    auto untrusted = probe;
    untrusted.accessibilityTrusted = false;
    // Both flags are off, and the expected diagnostic shows that trust is tested first.
    untrusted.sensitiveContentAllowed = false;
    EXPECT_EQ(planner.plan(untrusted, generic),
              (CapturePlan{std::nullopt, Level::blocked, Code::accessibilityUnavailable}));
    auto sensitive = probe;
    sensitive.sensitiveContentAllowed = false;
    EXPECT_EQ(planner.plan(sensitive, generic),
              (CapturePlan{std::nullopt, Level::blocked, Code::sensitiveSurface}));

    auto atLimit = probe;
    // The limit is inclusive: 2,000,000 bytes still get a strategy, one byte more does not.
    atLimit.payloadBytes = 2'000'000;
    EXPECT_EQ(planner.plan(atLimit, generic).strategy, Strategy::publicAXRange);
    auto overLimit = atLimit;
    overLimit.payloadBytes = 2'000'001;
    // Also marked partial, to show that the size gate comes before the one for partial content.
    overLimit.partialOrViewportOnly = true;
    EXPECT_EQ(planner.plan(overLimit, generic),
              (CapturePlan{std::nullopt, Level::copyOnly, Code::payloadLimitExceeded}));
    // The adapter's limit holds even under a more generous planner.
    EXPECT_EQ(CaptureLadderPlanner(3'000'000).plan(overLimit, generic).diagnostic,
              Code::payloadLimitExceeded);

    auto partial = probe;
    partial.partialOrViewportOnly = true;
    EXPECT_EQ(planner.plan(partial, generic),
              (CapturePlan{std::nullopt, Level::captureOnly, Code::partialContent}));

    // A limit below 1 is raised to 1, so a planner built with 0 or -7 accepts one byte and refuses
    // two.
    for (const std::int64_t limit : {0, -7}) {
        const CaptureLadderPlanner tiny(limit);
        EXPECT_EQ(tiny.maximumPayloadBytes(), 1);
        auto oneByte = probe;
        oneByte.payloadBytes = 1;
        EXPECT_EQ(tiny.plan(oneByte, generic).strategy, Strategy::publicAXRange);
        oneByte.payloadBytes = 2;
        EXPECT_EQ(tiny.plan(oneByte, generic).diagnostic, Code::payloadLimitExceeded);
    }
    // The constructor raises a negative size to 0.
    EXPECT_EQ(CaptureProbe(true, true, false, false, false, false, false, false, -5).payloadBytes,
              0);
}

TEST(CaptureLadderPlannerTest, ClimbsEachBuiltInAdaptersOrder) {
    const CaptureLadderPlanner planner(BuiltInAdapterCatalog::kMaximumPayloadBytes);
    struct Offer {
        const char* name;
        void (*set)(CaptureProbe&);
    };
    // The position in this array is the column in the table below. A new offer needs a matching
    // entry in every row, because the loop indexes both with the same number.
    const Offer offers[]{
        {"nothing", [](CaptureProbe&) {}},
        {"public range", [](CaptureProbe& p) { p.hasPublicRange = true; }},
        {"text markers", [](CaptureProbe& p) { p.hasTextMarkers = true; }},
        {"shared text", [](CaptureProbe& p) { p.hasSharedTextRanges = true; }},
        {"clipboard", [](CaptureProbe& p) { p.maximumCompatibilityAuthorized = true; }},
        {"service", [](CaptureProbe& p) { p.serviceAvailable = true; }},
        {"everything",
         [](CaptureProbe& p) {
             p.hasPublicRange = p.hasTextMarkers = p.hasSharedTextRanges = true;
             p.maximumCompatibilityAuthorized = p.serviceAvailable = true;
         }},
    };
    // For each adapter the expected plan under each offer, in the order of `offers`.
    const CapturePlan clipboardNotAuthorized{std::nullopt, Level::copyOnly,
                                             Code::clipboardNotAuthorized};
    // Reported when the adapter has no clipboard step, or has one that is authorised, and still
    // nothing fits. An unauthorised clipboard step gives clipboardNotAuthorized instead, since the
    // user could still permit it.
    const CapturePlan unavailable{std::nullopt, Level::unsupported, Code::selectionUnavailable};
    const CapturePlan publicRange{Strategy::publicAXRange, Level::plainText, std::nullopt};
    const CapturePlan markers{Strategy::textMarkerRange, Level::fullFormatting, std::nullopt};
    const CapturePlan shared{Strategy::sharedTextRange, Level::fullFormatting, std::nullopt};
    const CapturePlan clipboard{Strategy::transactionalClipboard, Level::fullFormatting,
                                std::nullopt};
    const CapturePlan service{Strategy::macOSService, Level::captureOnly, std::nullopt};
    // The first strategy in the adapter's order that the probe supports wins. With everything on
    // offer, chromium takes text markers and office shared text, both ahead of the public range,
    // while genericAppKit takes the public range. An offer the adapter does not list has no
    // effect: text markers on gecko leave only the unauthorised clipboard. That clipboard does not
    // end the climb, as captureOnly still reaches the service.
    const std::vector<std::pair<AdapterID, std::vector<CapturePlan>>> table{
        {AdapterID::genericAppKit,
         {clipboardNotAuthorized, publicRange, clipboardNotAuthorized, clipboardNotAuthorized,
          clipboard, clipboardNotAuthorized, publicRange}},
        {AdapterID::chromium,
         {clipboardNotAuthorized, publicRange, markers, clipboardNotAuthorized, clipboard,
          clipboardNotAuthorized, markers}},
        {AdapterID::electron,
         {clipboardNotAuthorized, publicRange, markers, clipboardNotAuthorized, clipboard,
          clipboardNotAuthorized, markers}},
        {AdapterID::webKit,
         {clipboardNotAuthorized, publicRange, markers, clipboardNotAuthorized, clipboard,
          clipboardNotAuthorized, markers}},
        {AdapterID::gecko,
         {clipboardNotAuthorized, publicRange, clipboardNotAuthorized, clipboardNotAuthorized,
          clipboard, clipboardNotAuthorized, publicRange}},
        {AdapterID::office,
         {clipboardNotAuthorized, publicRange, clipboardNotAuthorized, shared, clipboard,
          clipboardNotAuthorized, shared}},
        {AdapterID::iWork,
         {clipboardNotAuthorized, publicRange, clipboardNotAuthorized, shared, clipboard,
          clipboardNotAuthorized, shared}},
        {AdapterID::codeEditor,
         {clipboardNotAuthorized, publicRange, markers, clipboardNotAuthorized, clipboard,
          clipboardNotAuthorized, markers}},
        {AdapterID::captureOnly,
         {clipboardNotAuthorized, publicRange, clipboardNotAuthorized, clipboardNotAuthorized,
          clipboard, service, publicRange}},
    };
    for (const auto& [id, plans] : table) {
        for (std::size_t i = 0; i < std::size(offers); ++i) {
            SCOPED_TRACE(std::string(rawValue(id)) + " / " + offers[i].name);
            // A fresh probe for each cell keeps offers from adding up across the loop.
            auto probe = readableProbe();
            offers[i].set(probe);
            EXPECT_EQ(planner.plan(probe, builtInAdapter(id)), plans[i]);
        }
    }

    // auto makes a copy here, so clearing the order leaves the shared catalog untouched.
    auto empty = builtInAdapter(AdapterID::genericAppKit);
    empty.captureOrder.clear();
    auto everything = readableProbe();
    // Index 6 is the "everything" offer. Inserting an offer before it would silently pick another
    // one.
    offers[6].set(everything);
    EXPECT_EQ(planner.plan(everything, empty), unavailable);
    // The clipboard is authorised, but this adapter cannot use it.
    auto markersOnly = builtInAdapter(AdapterID::chromium);
    markersOnly.captureOrder = {Strategy::textMarkerRange};
    auto clipboardOnly = readableProbe();
    clipboardOnly.maximumCompatibilityAuthorized = true;
    EXPECT_EQ(planner.plan(clipboardOnly, markersOnly), unavailable);
}

TEST(CaptureLadderPlannerTest, ProbeJsonKeepsItsValues) {
    auto probe = readableProbe();
    probe.hasTextMarkers = true;
    EXPECT_EQ(decodeJson<CaptureProbe>(encodeJson(toJson(probe))), probe);
    auto json = toJson(probe);
    // Decoding keeps -3, although the constructor would have stored 0. A missing key, in contrast,
    // is an error.
    json["payloadBytes"] = -3;
    EXPECT_EQ(decodeJson<CaptureProbe>(encodeJson(json)).payloadBytes, -3);
    json.erase("serviceAvailable");
    EXPECT_THROW(decodeJson<CaptureProbe>(encodeJson(json)), DecodingError);
}

TEST(CaptureLadderPlannerTest, ClipboardPolicy) {
    using D = ClipboardCaptureDisposition;
    const TransactionalClipboardPolicy policy;
    const ClipboardSnapshot empty;
    EXPECT_TRUE(empty.canPromiseLosslessRestoration());
    // The second representation has no bytes and is flagged as lazy. One such entry is enough to
    // rule out a lossless restore, even though the first one has its data.
    const ClipboardSnapshot lazy{{{{"public.utf8-plain-text", Bytes{'h', 'i'}, false},
                                   {"com.example.private", std::nullopt, true}}}};
    EXPECT_FALSE(lazy.canPromiseLosslessRestoration());
    // Missing bytes rule it out as well when the lazy flag is off.
    const ClipboardSnapshot missingData{{{{"public.html", std::nullopt, false}}}};
    EXPECT_FALSE(missingData.canPromiseLosslessRestoration());

    // The checks run in a fixed order: authorisation, target, snapshot, then the two change
    // counts. This call fails the first two and reports the first.
    EXPECT_EQ(policy.disposition(false, false, empty, 1, 1),
              D::refuse(Code::clipboardNotAuthorized));
    EXPECT_EQ(policy.disposition(true, false, empty, 1, 1), D::refuse(Code::targetChanged));
    // The counts differ as well, but the snapshot is judged before them. Equal counts in the next
    // call do not rescue it.
    EXPECT_EQ(policy.disposition(true, true, lazy, 41, 42),
              D::copyOnly(Code::lazyClipboardRepresentation));
    EXPECT_EQ(policy.disposition(true, true, lazy, 42, 42),
              D::copyOnly(Code::lazyClipboardRepresentation));
    EXPECT_EQ(policy.disposition(true, true, empty, 41, 42),
              D::copyOnly(Code::clipboardOwnershipLost));
    EXPECT_EQ(policy.disposition(true, true, empty, 42, 42), D::proceed());
    // The same code under another disposition is a different answer, so equality must compare both
    // parts.
    EXPECT_NE(D::copyOnly(Code::targetChanged), D::refuse(Code::targetChanged));

    // Restoring is allowed only while the count is exactly the second number. At 12 something else
    // has written since, and putting the old content back would overwrite it.
    const ClipboardOwnership ownership{10, 11};
    EXPECT_TRUE(ownership.mayRestore(11));
    EXPECT_FALSE(ownership.mayRestore(10));
    EXPECT_FALSE(ownership.mayRestore(12));
}

TEST(CaptureAccessorEvidenceTest, MarkerLeaseIsBoundToSessionLaunchAndSurface) {
    const EditSession session{Uuid::random(),
                              test::targetContext(),
                              AdapterID::chromium,
                              {},
                              test::fixedNow(),
                              test::fixedNow() + 60s,
                              true,
                              std::nullopt,
                              std::nullopt};
    // The lease copies its expiry from the session. That instant is already outside: one
    // millisecond before it is valid, the instant itself is not.
    const OpaqueMarkerLease lease(session);
    EXPECT_EQ(lease.expiresAt, session.expiresAt);
    EXPECT_TRUE(lease.isValid(session, session.expiresAt - 1ms));
    EXPECT_FALSE(lease.isValid(session, session.expiresAt));

    // From here the time stays at fixedNow(), well before expiry, so a rejected lease can be
    // blamed on the one field changed in the copy.
    auto updated = session;
    updated.target.process.appVersion = "3.2";
    EXPECT_FALSE(lease.isValid(updated, test::fixedNow()));
    auto other = session;
    other.id = Uuid::random();
    EXPECT_FALSE(lease.isValid(other, test::fixedNow()));
    auto moved = session;
    moved.target.surface.surfaceCategory = "comment";
    EXPECT_FALSE(lease.isValid(moved, test::fixedNow()));
    // Moving the focus to another element does not end the lease, unlike a change of session id,
    // app version or surface category.
    auto otherElement = session;
    otherElement.target.focusedElementToken = "element-8";
    EXPECT_TRUE(lease.isValid(otherElement, test::fixedNow()));
}

TEST(CaptureAccessorEvidenceTest, ManualAccessibilityIsTriedOncePerLaunch) {
    using R = ManualAccessibilityProbeResult;
    // The object remembers attempts between calls, so the order of the calls below matters.
    ElectronAccessibilityEnablement enablement;
    const auto launch = test::processIdentity();
    EXPECT_EQ(enablement.decision(launch, true, true), R::notNeeded);
    EXPECT_EQ(enablement.decision(launch, false, false), R::unsupported);
    // Neither a launch that needs no help nor one that does not support it is recorded, so a later
    // attempt on the same launch remains possible.
    EXPECT_TRUE(enablement.attemptedProcessLaunchTokens().empty());
    EXPECT_EQ(enablement.decision(launch, false, true), R::enabledAndReprobe);
    EXPECT_EQ(enablement.decision(launch, false, true), R::alreadyAttempted);
    auto relaunch = launch;
    // Only the launch token changes, which is enough to allow a new attempt after a restart. The
    // earlier token is kept, hence two entries.
    relaunch.launchToken = "launch-2";
    EXPECT_EQ(enablement.decision(relaunch, false, true), R::enabledAndReprobe);
    EXPECT_EQ(enablement.attemptedProcessLaunchTokens().size(), 2u);
}

} // namespace
} // namespace murla
