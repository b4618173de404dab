/*
 * Checks the rules that decide whether dictated text may still go where dictation began, and the
 * values those rules work with. The decision tests take a captured target and an observation that
 * agrees with it, then alter one fact per case, so a failure points at a single rule. Deferral
 * reasons are then followed into the apply failures they become. The remaining tests cover the
 * hash that identifies a document, the choice of when focus may be handed back, and the JSON form
 * of a text range, in which a caret is a range of length zero.
 */
#include "core/delivery/DictationInsertionDecision.hpp"

#include "base/Json.hpp"

#include <gtest/gtest.h>

#include <functional>

using namespace murla;

namespace {

using InsertionDecision = DictationInsertionDecision;
using DeferReason = DictationDeferReason;

// This is the digest the hashing test expects for its first list of parts. The decision tests
// borrow it as the captured document, so changing those parts means recomputing it here.
const std::string kDocument = "469c92f72a78b058ad09011fbdb061c50834727d9c55d1f327afb36ebb484ebb";

// The range {6, 0} is a caret at offset 6 with nothing selected. The caret cases below depart from
// it by one unit each.
DictationInsertionTargetIdentity capturedIdentity() {
    return {42, "org.example.Editor", "0b6f6d1c-3a8e-4b4e-9a57-2f7c3a1e5d10", {6, 0}, kDocument};
}

// Copies the captured values, so the unmodified pair must yield an insert. Of the three leading
// flags, the false one is targetTerminated; targetExists and targetIsFrontmost are both true.
DictationInsertionTargetObservation sameAsCaptured() {
    const auto identity = capturedIdentity();
    return {true,
            false,
            true,
            identity.processID,
            identity.bundleIdentifier,
            identity.fieldIdentity,
            identity.selectedRange,
            identity.documentIdentity};
}

TEST(DictationInsertionDecision, EachRuleDefersOnItsOwnFact) {
    EXPECT_EQ(InsertionDecision::evaluate(capturedIdentity(), sameAsCaptured()),
              InsertionDecision::insert());
    // Without a captured identity there is nothing to compare with, so even a perfect observation
    // defers, under the same reason as a target that is not observed.
    EXPECT_EQ(InsertionDecision::evaluate(std::nullopt, sameAsCaptured()),
              InsertionDecision::deferred(DeferReason::noTargetApp));
    struct Case {
        const char* name;
        // Both sides are passed by reference because one case clears the captured document, while
        // the others alter the observation.
        std::function<void(DictationInsertionTargetIdentity&, DictationInsertionTargetObservation&)>
            change;
        DeferReason reason;
    };
    using I = DictationInsertionTargetIdentity;
    using O = DictationInsertionTargetObservation;
    // A missing value counts as a mismatch and not as a wildcard: a reset process, bundle id,
    // field, range or document defers just as a different one does. Bundle ids are compared with
    // their letter case, since org.example.editor differs from the captured id only in its "e".
    const Case cases[] = {
        {"not observed", [](I&, O& o) { o.targetExists = false; }, DeferReason::noTargetApp},
        {"quit", [](I&, O& o) { o.targetTerminated = true; }, DeferReason::targetAppTerminated},
        {"no focused process", [](I&, O& o) { o.processID.reset(); }, DeferReason::appChanged},
        {"other process", [](I&, O& o) { o.processID = 43; }, DeferReason::appChanged},
        {"bundle id gone", [](I&, O& o) { o.bundleIdentifier.reset(); }, DeferReason::appChanged},
        {"other bundle id", [](I&, O& o) { o.bundleIdentifier = "org.example.editor"; },
         DeferReason::appChanged},
        {"not in front", [](I&, O& o) { o.targetIsFrontmost = false; }, DeferReason::focusChanged},
        {"other field", [](I&, O& o) { o.fieldIdentity.reset(); }, DeferReason::fieldChanged},
        {"caret unreadable", [](I&, O& o) { o.selectedRange.reset(); }, DeferReason::caretChanged},
        {"caret moved",
         [](I&, O& o) {
             // Same length, location one further: the location alone is enough to defer.
             o.selectedRange = DictationTextRange{7, 0};
         },
         DeferReason::caretChanged},
        {"selection grew",
         [](I&, O& o) {
             // Same location, length 1 instead of 0: comparing only the location would miss that
             // text is now selected and would be overwritten.
             o.selectedRange = DictationTextRange{6, 1};
         },
         DeferReason::caretChanged},
        {"no captured document", [](I& i, O&) { i.documentIdentity.reset(); },
         DeferReason::documentChanged},
        {"document unreadable", [](I&, O& o) { o.documentIdentity.reset(); },
         DeferReason::documentChanged},
        {"other document", [](I&, O& o) { o.documentIdentity = std::string(64, 'a'); },
         DeferReason::documentChanged},
    };
    for (const auto& c : cases) {
        // Each case gets a fresh pair, so one case's change cannot carry over into the next.
        auto identity = capturedIdentity();
        auto observation = sameAsCaptured();
        c.change(identity, observation);
        EXPECT_EQ(InsertionDecision::evaluate(identity, observation),
                  InsertionDecision::deferred(c.reason))
            << c.name;
    }
}

TEST(DictationInsertionDecision, DeferralsTranslateToApplyFailures) {
    using F = SelectionApplyFailureReason;
    // The mapping cannot be reversed: noTargetApp and targetAppTerminated both become
    // targetUnavailable.
    const std::pair<DeferReason, F> table[] = {
        {DeferReason::noTargetApp, F::targetUnavailable},
        {DeferReason::targetAppTerminated, F::targetUnavailable},
        {DeferReason::appChanged, F::targetMismatch},
        {DeferReason::focusChanged, F::targetFocusLost},
        {DeferReason::fieldChanged, F::selectionRestoreFailed},
        {DeferReason::caretChanged, F::selectedRangeMismatch},
        {DeferReason::documentChanged, F::documentMismatch},
        {DeferReason::sensitiveField, F::sensitiveContentBlocked},
    };
    // A reason added to the enum without a row here fails on this count, so its translation cannot
    // be forgotten.
    ASSERT_EQ(std::size(table), allCases<DeferReason>().size());
    for (const auto& [reason, failure] : table) {
        EXPECT_EQ(InsertionDecision::failureReason(reason), failure) << rawValue(reason);
    }
    // These strings are the stored form of the reasons. Unknown text parses to no value, not to
    // some default reason.
    EXPECT_EQ(rawValue(DeferReason::documentChanged), "document_changed");
    EXPECT_EQ(parseEnum<DeferReason>("caret_changed"), DeferReason::caretChanged);
    EXPECT_EQ(parseEnum<DeferReason>("moved"), std::nullopt);
}

TEST(DictationInsertionDecision, DocumentIdentityHashesItsPartsWithSeparators) {
    // No parts means no identity, instead of the hash of empty input, which would make two
    // unidentified documents look equal.
    EXPECT_EQ(DictationInsertionTargetIdentity::documentIdentityOf({}), std::nullopt);
    // Digests computed apart with sha256sum over the same bytes.
    EXPECT_EQ(DictationInsertionTargetIdentity::documentIdentityOf(
                  {"document:file:///tmp/a.txt", "window-id:main", "window-title:Notes"}),
              kDocument);
    EXPECT_EQ(DictationInsertionTargetIdentity::documentIdentityOf(
                  {"document:file:///tmp/a.txt", "window-id:main", "window-title:Notes 2"}),
              "e2a2b3be8a9f4e1fa2f342a25b0149dbc34b23846c33550a0249ab2964126e9d")
        << "a changed window title changes the identity";
}

TEST(DictationFocusHandoffPolicy, HandsFocusBackOnlyToTheTargetOrFromOurLauncher) {
    using D = DictationFocusHandoffDecision;
    constexpr std::int32_t target = 42;
    constexpr std::int32_t own = 1000;
    struct Case {
        std::optional<std::int32_t> front;
        std::optional<std::int32_t> focused;
        bool launcherKey;
        D expected;
    };
    // Columns are the frontmost process, the focused process and launcherKey. Target in both
    // places proceeds whatever the flag says. Once our own process holds either place, the flag
    // must be true, and the launcher window is hidden first. A third process such as 7, or an
    // unknown one, defers even if the other place holds the target.
    const Case cases[] = {
        {target, target, false, D::proceed},
        {target, target, true, D::proceed},
        {own, own, true, D::hideLauncherWindowThenProceed},
        {own, target, true, D::hideLauncherWindowThenProceed},
        {target, own, true, D::hideLauncherWindowThenProceed},
        {own, own, false, D::deferInsertion},
        {7, target, true, D::deferInsertion},
        {target, 7, true, D::deferInsertion},
        {std::nullopt, target, true, D::deferInsertion},
        {target, std::nullopt, false, D::deferInsertion},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(
            DictationFocusHandoffPolicy::decision({c.front, c.focused, target, own, c.launcherKey}),
            c.expected)
            << c.front.value_or(-1) << " " << c.focused.value_or(-1) << " " << c.launcherKey;
    }
}

} // namespace

namespace {

TEST(DictationTextRangeCoding, WritesLocationAndLengthAndReadsThemBack) {
    // The length is 2^53 + 1, which a double cannot hold: a detour through floating point would
    // give 9007199254740992. The negative location shows that the sign survives and that no range
    // check is applied.
    const DictationTextRange range{-3, 9'007'199'254'740'993};
    EXPECT_EQ(encodeJson(toJson(range)), R"({"location":-3,"length":9007199254740993})");
    EXPECT_EQ(decodeJson<DictationTextRange>(encodeJson(toJson(range))), range);
    // Key order does not matter and unknown keys are ignored, so a writer may add fields without
    // breaking this reader.
    EXPECT_EQ(decodeJson<DictationTextRange>(R"({"length":0,"location":12,"extra":true})"),
              (DictationTextRange{12, 0}));

    // A half-written range is no range: nothing would tell a caret from a selection.
    for (const char* broken :
         {R"({"location":4})", R"({"length":4})", R"({"location":"4","length":1})",
          R"({"location":1.5,"length":1})", "[4,1]"}) {
        EXPECT_THROW(decodeJson<DictationTextRange>(broken), DecodingError) << broken;
    }
}

} // namespace
