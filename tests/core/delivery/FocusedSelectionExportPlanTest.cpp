/*
 * Follows an export of the focused selection from permission to report. The planner turns an
 * authorised, metadata-only probe into capture options; the copy command plan and the live
 * enablement each name the first condition that is not met; the snapshot and backup record which
 * types a pasteboard holds; the diagnostic sums up the outcome as one telemetry line. The last
 * test joins the stages: it builds plans from a favourable state and feeds them, with capture
 * options, to the rollout harness.
 */
#include "core/delivery/export/FocusedSelectionExportCopyCommandPlan.hpp"
#include "core/delivery/export/FocusedSelectionExportLiveEnablement.hpp"
#include "core/delivery/export/FocusedSelectionExportLiveProbeDiagnostic.hpp"
#include "core/delivery/export/FocusedSelectionExportPasteboardSnapshot.hpp"
#include "core/delivery/export/FocusedSelectionExportProbePlanner.hpp"
#include "platform/InMemoryPasteboard.hpp"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

using namespace murla;

namespace {

using Authorization = FocusedSelectionExportProbeAuthorization;
using Status = FocusedSelectionExportLiveEnablementStatus;
using Ids = std::vector<std::vector<std::string>>;

constexpr auto kMetadataOnly = RichSelectionCapturePolicy::metadataOnly;
constexpr auto kPlainText = RichSelectionCapturePolicy::plainTextOnly;
constexpr auto kAuthorized = Authorization::authorizedForCurrentTarget;

TEST(FocusedSelectionExportProbePlanner, OnlyAnAuthorisedMetadataOnlyProbeYieldsOptions) {
    // Two items with three types between them; the outer list is the items, the inner one the
    // types each item offers.
    const Ids exported{{"text/plain;charset=utf-8", "text/html"}, {"image/png"}};

    // Authorization is the only fault here, since the policy is already metadata-only. A denial
    // carries a reason and no capture options, so a caller has nothing to run by mistake.
    const auto denied = FocusedSelectionExportProbePlanner::plan(Authorization::notAuthorized,
                                                                 kMetadataOnly, exported);
    EXPECT_EQ(denied.denialReason,
              FocusedSelectionExportProbeDenialReason::explicitAuthorizationRequired);
    EXPECT_FALSE(denied.captureOptions);

    const auto plain = FocusedSelectionExportProbePlanner::plan(kAuthorized, kPlainText, exported);
    EXPECT_EQ(plain.denialReason,
              FocusedSelectionExportProbeDenialReason::metadataOnlyPolicyRequired);
    // A denied plan holds the default source, not the exported types it was given.
    EXPECT_EQ(plain.pasteboardFlavorSource, SelectionPasteboardFlavorSource{});

    const auto ok = FocusedSelectionExportProbePlanner::plan(kAuthorized, kMetadataOnly, exported);
    // The provenance is part of the source's value, so the comparison below also proves that the
    // planner marks these types as coming from the focused selection export.
    const SelectionPasteboardFlavorSource source{
        SelectionPasteboardFlavorSource::ItemTypeIdentifiers{
            exported, SelectionPasteboardFlavorSourceProvenance::focusedSelectionExport}};
    EXPECT_FALSE(ok.denialReason);
    EXPECT_EQ(ok.pasteboardFlavorSource, source);
    EXPECT_EQ(ok.captureOptions, (SelectionCaptureOptions{kMetadataOnly, source}));
}

TEST(FocusedSelectionExportCopyCommandPlan, CarriesTheFirstUnmetConditionInTheOrderOfTheReasons) {
    using Reason = FocusedSelectionExportCopyCommandDenialReason;
    const FocusedSelectionExportCopyCommandTargetState live{true, false};
    // No target and yet terminated: both target conditions fail at once, which lets the table show
    // which of them is reported.
    const FocusedSelectionExportCopyCommandTargetState gone{false, true};
    struct Case {
        Authorization authorization;
        RichSelectionCapturePolicy policy;
        bool trusted;
        FocusedSelectionExportCopyCommandTargetState target;
        std::optional<Reason> expected;
    };
    // Each row mends one more condition than the row before and leaves the later ones failing, so
    // the order of the checks is tested and not just each check alone. With the gone target, for
    // example, targetAppRequired wins although the terminated flag is set too; targetAppTerminated
    // appears only once a target exists.
    const std::vector<Case> cases{
        {Authorization::notAuthorized, kPlainText, false, gone,
         Reason::explicitAuthorizationRequired},
        {kAuthorized, kPlainText, false, gone, Reason::metadataOnlyPolicyRequired},
        {kAuthorized, kMetadataOnly, false, gone, Reason::accessibilityNotTrusted},
        {kAuthorized, kMetadataOnly, true, gone, Reason::targetAppRequired},
        {kAuthorized, kMetadataOnly, true, {true, true}, Reason::targetAppTerminated},
        {kAuthorized, kMetadataOnly, true, live, std::nullopt},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(FocusedSelectionExportCopyCommandPlan::make(c.authorization, c.policy, c.trusted,
                                                              c.target)
                      .denialReason,
                  c.expected);
    }
}

TEST(FocusedSelectionExportPasteboardSnapshot,
     ReadsTypesAsReportedAndTheBackupKeepsOnlyTrimmedOnes) {
    InMemoryPasteboard pasteboard;
    // A pasteboard that was never written reports change count 0 and no items.
    EXPECT_EQ(FocusedSelectionExportPasteboardSnapshot::of(pasteboard),
              (FocusedSelectionExportPasteboardSnapshot{0, {}}));
    // One write raises the change count to 1. The padded and the empty type both stay in the
    // snapshot as they are, because it mirrors the pasteboard, whereas the backup below
    // normalises.
    pasteboard.writeItems({PasteboardItem{{{" text/html ", "<b>x</b>"}, {"", "y"}}}});
    EXPECT_EQ(FocusedSelectionExportPasteboardSnapshot::of(pasteboard),
              (FocusedSelectionExportPasteboardSnapshot{1, {{" text/html ", ""}}}));

    // Blank types are dropped first, and an item left without types goes with them: three items
    // come in and two remain. The positions in the backup therefore need not match those on the
    // pasteboard. The change count is kept as passed.
    const FocusedSelectionExportPasteboardMetadataBackup backup(
        7, {{"  public.html \n"}, {"", "   "}, {"text/plain", " ", "image/png"}});
    EXPECT_EQ(backup.changeCount, 7);
    EXPECT_EQ(backup.itemTypeIdentifiers, (Ids{{"public.html"}, {"text/plain", "image/png"}}));
}

// The one state in which every condition holds. Each enablement case starts from a new copy, so a
// condition added to the assembly must be met here as well or the ready cases fail.
FocusedSelectionExportLiveEditLoopRequestAssembly::State favourable() {
    return {
        .featureGateEnabled = true,
        .attemptFocusedSelectionExport = true,
        .permissionState =
            FocusedSelectionExportPermissionState(std::vector<std::string>{"org.gnome.TextEditor"}),
        .target = {"org.gnome.TextEditor", true, false},
        .isAccessibilityTrusted = true,
        .richCapturePolicy = kMetadataOnly,
    };
}

TEST(FocusedSelectionExportLiveEnablement, TheFirstUnmetConditionWinsInItsFixedOrder) {
    struct Case {
        const char* name;
        // A plain function pointer is enough because the lambdas capture nothing; one with a
        // capture would not convert.
        void (*change)(FocusedSelectionExportLiveEditLoopRequestAssembly::State&);
        Status expected;
    };
    using State = FocusedSelectionExportLiveEditLoopRequestAssembly::State;
    const std::vector<Case> cases{
        {"everything favourable", [](State&) {}, Status::ready},
        {"gate off, everything else favourable", [](State& s) { s.featureGateEnabled = false; },
         Status::disabled},
        {"attempt off, whatever the allow list",
         [](State& s) {
             s.attemptFocusedSelectionExport = false;
             // Emptying the allow list as well would lead to explicitAuthorizationRequired if
             // authorization were checked first, so this case fixes the attempt flag as the
             // earlier check.
             s.permissionState = {};
         },
         Status::attemptRequired},
        {"allowed only in other letter case",
         [](State& s) { s.target.bundleID = "org.gnome.texteditor"; },
         Status::explicitAuthorizationRequired},
        {"padded id is the allowed one",
         [](State& s) { s.target.bundleID = " org.gnome.TextEditor\n"; }, Status::ready},
        {"no bundle id", [](State& s) { s.target.bundleID.reset(); },
         Status::explicitAuthorizationRequired},
        {"plain-text policy", [](State& s) { s.richCapturePolicy = kPlainText; },
         Status::metadataOnlyPolicyRequired},
        {"untrusted and no target",
         [](State& s) {
             s.isAccessibilityTrusted = false;
             // Two conditions fail here, and the missing accessibility trust must be the one
             // reported.
             s.target.hasTargetApp = false;
         },
         Status::accessibilityNotTrusted},
        {"no target but the terminated flag set",
         [](State& s) {
             s.target.hasTargetApp = false;
             // A terminated flag without a target means nothing, so the missing target is
             // reported.
             s.target.isTargetAppTerminated = true;
         },
         Status::targetAppRequired},
        {"target terminated", [](State& s) { s.target.isTargetAppTerminated = true; },
         Status::targetAppTerminated},
    };
    for (const auto& c : cases) {
        auto state = favourable();
        c.change(state);
        const auto plan = FocusedSelectionExportLiveEditLoopRequestAssembly::plan(state);
        EXPECT_EQ(plan.status, c.expected) << c.name;
        // The request mirrors the state even when the plan is not ready, so a caller can still see
        // what was asked for after a refusal.
        EXPECT_EQ(plan.request.hasTargetApp, state.target.hasTargetApp) << c.name;
        EXPECT_EQ(plan.request.featureGateEnabled, state.featureGateEnabled) << c.name;
    }
}

TEST(FocusedSelectionExportLiveProbeDiagnostic, SummaryPrintsCountsOnlyWhenTheyTellSomething) {
    using O = FocusedSelectionExportLiveProbeOutcome;
    // The item count is optional and the flavor count is not, which is why their zeros differ:
    // items=0 is a known count and is printed, while zero flavors are left out. Only an absent
    // item count drops the items part.
    EXPECT_EQ((FocusedSelectionExportLiveProbeDiagnostic{O::metadataInventoryCaptured, 0, 2}
                   .telemetrySummary()),
              "metadata_inventory_captured items=0 flavors=2");
    EXPECT_EQ(
        (FocusedSelectionExportLiveProbeDiagnostic{O::metadataInventoryCaptured, std::nullopt, 2}
             .telemetrySummary()),
        "metadata_inventory_captured flavors=2");
    EXPECT_EQ((FocusedSelectionExportLiveProbeDiagnostic{O::metadataInventoryCaptured, 1, 0}
                   .telemetrySummary()),
              "metadata_inventory_captured items=1");
    EXPECT_EQ((FocusedSelectionExportLiveProbeDiagnostic{O::targetAppTerminated, std::nullopt, 0}
                   .telemetrySummary()),
              "target_app_terminated");
}

TEST(FocusedSelectionExportLiveProbeDiagnostic, ReportsWhyNotOrWhatTheExportedPasteboardHeld) {
    auto ready = FocusedSelectionExportLiveEditLoopRequestAssembly::plan(favourable());
    // Asserted, because every later summary of this plan would otherwise print the plan's own
    // refusal instead of what the options held.
    ASSERT_EQ(ready.status, Status::ready);
    // Built by a lambda called on the spot, so that only the feature gate differs from the ready
    // plan.
    auto disabled = FocusedSelectionExportLiveEditLoopRequestAssembly::plan([] {
        auto s = favourable();
        s.featureGateEnabled = false;
        return s;
    }());
    const Ids exported{{"text/plain;charset=utf-8", "text/html"}, {"image/png"}};
    const SelectionCaptureOptions captured{
        kMetadataOnly,
        {SelectionPasteboardFlavorSource::ItemTypeIdentifiers{
            exported, SelectionPasteboardFlavorSourceProvenance::focusedSelectionExport}}};
    auto summary = [](const auto& plan, const SelectionCaptureOptions& options) {
        return FocusedSelectionExportLiveProbeRolloutHarness::diagnostic(plan, options)
            .telemetrySummary();
    };

    // The plan's status is looked at before the options: a full inventory does not hide that the
    // feature was disabled.
    EXPECT_EQ(summary(disabled, captured), "disabled");
    // Options that hold no exported types count as an unchanged pasteboard, not as an error.
    EXPECT_EQ(summary(ready, SelectionCaptureOptions::plainTextOnly()),
              "named_pasteboard_unchanged");
    EXPECT_EQ(summary(ready, captured), "metadata_inventory_captured items=2 flavors=3");

    auto clipboard = captured;
    // Only the provenance changes in this copy, the types stay. Types that were already on the
    // general clipboard prove nothing about the export, so they must not be reported as captured.
    std::get<SelectionPasteboardFlavorSource::ItemTypeIdentifiers>(
        clipboard.pasteboardFlavorSource.value)
        .provenance = SelectionPasteboardFlavorSourceProvenance::existingGeneralClipboard;
    EXPECT_EQ(summary(ready, clipboard), "named_pasteboard_unchanged");

    // An item whose types are all blank gives no inventory, so it reads like an export that wrote
    // nothing.
    const SelectionCaptureOptions blanks{
        kMetadataOnly,
        {SelectionPasteboardFlavorSource::ItemTypeIdentifiers{
            {{" ", ""}}, SelectionPasteboardFlavorSourceProvenance::focusedSelectionExport}}};
    EXPECT_EQ(summary(ready, blanks), "named_pasteboard_unchanged");

    auto pasteboard = std::make_shared<InMemoryPasteboard>();
    pasteboard->writeItems({PasteboardItem{{{"text/rtf", ""}}}});
    // Here the source names a pasteboard instead of listing types, and the harness reads them from
    // it. The empty data behind text/rtf does not matter, since types are counted and not content.
    const SelectionCaptureOptions fromPasteboard{
        kMetadataOnly,
        {SelectionPasteboardFlavorSource::FromPasteboard{
            pasteboard, SelectionPasteboardFlavorSourceProvenance::focusedSelectionExport}}};
    EXPECT_EQ(summary(ready, fromPasteboard), "metadata_inventory_captured items=1 flavors=1");
}

} // namespace
