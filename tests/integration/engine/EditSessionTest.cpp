/*
 * Tests the time and target rules of EditSession and SelectionSnapshot, and the digest that ties a
 * snapshot to its session, process launch, surface and text. Sessions and snapshots are built from
 * the shared fixtures at one fixed instant, then checked against targets that differ from the
 * fixture in chosen fields. The main contrast is that a session survives a move to another focused
 * element, while a snapshot does not. The digest tests show which inputs change it, which leave it
 * alone, and its exact value for one small input.
 */
#include "integration/engine/EditSession.hpp"

#include "integration/engine/EngineFixtures.hpp"

#include <gtest/gtest.h>

namespace murla {
namespace {

using namespace std::chrono_literals;
using test::fixedNow;
using test::snapshotFor;
using test::targetContext;

// Builds a session for the fixture target that starts at fixedNow(), so a test varies the expiry
// alone. The initialiser is positional and must follow the field order of EditSession.
EditSession sessionUntil(Timestamp expiresAt) {
    return {
        Uuid::random(), targetContext(), AdapterID::genericAppKit, {}, fixedNow(), expiresAt, false,
        std::nullopt,   std::nullopt};
}

TEST(EditSessionTest, ExpiresAtItsExpiry) {
    // The expiry instant itself is already too late: at now == expiresAt the session is invalid,
    // and with an expiry 1 ms later it is valid. Passing std::nullopt as the target leaves time as
    // the deciding check.
    EXPECT_FALSE(sessionUntil(fixedNow()).isValid(fixedNow(), std::nullopt));
    EXPECT_TRUE(sessionUntil(fixedNow() + 1ms).isValid(fixedNow(), std::nullopt));
}

TEST(EditSessionTest, SessionIgnoresTheFocusedElementButTheSnapshotDoesNot) {
    const auto session = sessionUntil(fixedNow() + 1min);
    const auto snapshot = snapshotFor(session.id, targetContext(), "hello",
                                      IntegrationSupportLevel::plainText, fixedNow(), 1min);
    // Only the element token differs, so the two opposite results below come from that one field.
    auto otherElement = targetContext();
    otherElement.focusedElementToken = "element-4";
    EXPECT_TRUE(session.isValid(fixedNow(), otherElement));
    EXPECT_FALSE(snapshot.isValid(fixedNow(), otherElement));
    EXPECT_TRUE(snapshot.isValid(fixedNow(), targetContext()));
    // The snapshot lives for one minute, so this asks at exactly its expiry and shows the same
    // exclusive end as for sessions.
    EXPECT_FALSE(snapshot.isValid(fixedNow() + 1min, targetContext()));

    // Each row changes one field of a fresh copy of the fixture target, so a failure points at
    // that field. The fixture has no subrole and does have a stable identifier, so those two rows
    // cover a value appearing and a value vanishing.
    struct Change {
        const char* name;
        void (*apply)(TargetContext&);
    };
    const Change changes[]{
        {"launch token", [](TargetContext& t) { t.process.launchToken = "launch-2"; }},
        {"app version", [](TargetContext& t) { t.process.appVersion = "3.2"; }},
        {"window", [](TargetContext& t) { t.focusedWindowToken = "window-8"; }},
        {"role", [](TargetContext& t) { t.surface.role = "AXTextField"; }},
        {"subrole empty", [](TargetContext& t) { t.surface.subrole = Text(""); }},
        {"ancestors", [](TargetContext& t) { t.surface.ancestorRoles.pop_back(); }},
        {"category", [](TargetContext& t) { t.surface.surfaceCategory = "comment"; }},
        {"stable id", [](TargetContext& t) { t.surface.stableIdentifier.reset(); }},
    };
    for (const auto& change : changes) {
        auto target = targetContext();
        change.apply(target);
        EXPECT_FALSE(session.isValid(fixedNow(), target)) << change.name;
    }
}

TEST(EditSessionTest, FingerprintCoversSessionLaunchSurfaceAndText) {
    const auto sessionID = *Uuid::parse("0f8e4c2a-1b3d-4e5f-8a9b-0c1d2e3f4a5b");
    const auto base = snapshotFor(sessionID, targetContext(), "Hello, world",
                                  IntegrationSupportLevel::plainText, fixedNow(), 1min);
    // SHA-256 of "0F8E4C2A-1B3D-4E5F-8A9B-0C1D2E3F4A5B|launch-1|AXTextArea||document_body|body|
    // AXScrollArea|AXWindow|Hello, world".
    EXPECT_EQ(base.localContentFingerprint,
              SelectionSnapshot::fingerprint(sessionID, targetContext(), "Hello, world"));
    // A SHA-256 digest has 32 bytes, written here as 64 lower-case hex digits. The session ID goes
    // into the hashed text in upper case although it was parsed from lower case.
    EXPECT_EQ(base.localContentFingerprint.size(), 64u);
    EXPECT_EQ(base.localContentFingerprint.find_first_not_of("0123456789abcdef"),
              std::string::npos);

    // Process ID, window, element, support level and lifetime stay out of the digest, so changing
    // all of them at once must leave it equal.
    auto unrelated = targetContext();
    unrelated.process.processID = 1;
    unrelated.focusedWindowToken = "w";
    unrelated.focusedElementToken = "e";
    EXPECT_EQ(snapshotFor(sessionID, unrelated, "Hello, world", IntegrationSupportLevel::blocked,
                          fixedNow(), 5min)
                  .localContentFingerprint,
              base.localContentFingerprint);

    // Each of the four digests below differs from the base in one input: the text (a single
    // capital W), the launch token, the ancestor roles, or the session ID.
    auto relaunched = targetContext();
    relaunched.process.launchToken = "launch-2";
    auto otherSurface = targetContext();
    otherSurface.surface.ancestorRoles.push_back("AXGroup");
    for (const auto& other :
         {SelectionSnapshot::fingerprint(sessionID, targetContext(), "Hello, World"),
          SelectionSnapshot::fingerprint(sessionID, relaunched, "Hello, world"),
          SelectionSnapshot::fingerprint(sessionID, otherSurface, "Hello, world"),
          SelectionSnapshot::fingerprint(Uuid::random(), targetContext(), "Hello, world")}) {
        EXPECT_NE(other, base.localContentFingerprint);
    }

    // A digest handed to the constructor is kept as it is, not recomputed or checked for form.
    // snapshotFor passes std::nullopt there instead, which is how the snapshots above get a
    // computed one.
    const SelectionSnapshot given(sessionID, targetContext(), "text", {}, {},
                                  CaptureStrategyID::publicAXRange, {},
                                  IntegrationSupportLevel::plainText, SelectionDirection::unknown,
                                  false, std::string("not-a-digest"), fixedNow(), fixedNow());
    EXPECT_EQ(given.localContentFingerprint, "not-a-digest");
}

TEST(EditSessionTest, FingerprintOfAKnownInput) {
    const auto sessionID = *Uuid::parse("00000000-0000-4000-8000-000000000001");
    // Shows how missing values are joined. The absent subrole and stable identifier each leave an
    // empty field, giving "R||C||", while an empty ancestor list adds no field at all. Bundle "b",
    // version "1" and "os" do not appear in the hashed text.
    const TargetContext target{
        {1, "L", "b", "1", "os"}, {"R", std::nullopt, {}, "C", std::nullopt}, "w", "e"};
    // echo -n '00000000-0000-4000-8000-000000000001|L|R||C||abc' | sha256sum
    EXPECT_EQ(SelectionSnapshot::fingerprint(sessionID, target, "abc"),
              "c6dad6f2df60f500267841a51833fe7d509633c1164e5d54c2fc80940a175634");
}

} // namespace
} // namespace murla
