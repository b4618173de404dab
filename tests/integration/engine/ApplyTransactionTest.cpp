/*
 * Drives ApplyTransactionRunner against a scripted host and checks both its verdict and how often
 * it touched the host. A run claims the plan's id in a ledger, passes the gates that need no host,
 * reacquires the target, commits, and reacquires again to prove the edit. If the proof fails and
 * an undo is available, it reacquires before the undo and once more after it. Host feeds the
 * answers for these steps in order from one queue, so the position of a state in a test's list
 * decides which step sees it.
 */
#include "integration/engine/ApplyTransaction.hpp"

#include "integration/engine/EngineFixtures.hpp"

#include <gtest/gtest.h>

#include <deque>
#include <stdexcept>
#include <thread>

namespace murla {
namespace {

using namespace std::chrono_literals;
using Phase = ApplyTransactionPhase;
using Code = IntegrationDiagnosticCode;
using Level = IntegrationSupportLevel;

// Both texts are 13 characters long, so the same {0, 13} anchor fits the selection before and
// after the edit.
const std::string kSource = "teh quick fox";
const std::string kEdited = "the quick fox";

// Builds a plan that passes the gates when run at fixedNow(), its deadline being 30 seconds later.
// Tests change single fields to make it fail. Each call draws a new id, so plans from separate
// calls do not collide in a ledger.
ApplyTransactionPlan applyPlan() {
    return {Uuid::random(),
            Uuid::random(),
            test::targetContext(),
            kSource,
            SelectionAnchor{SelectionAnchor::PublicRange{{0, 13}}},
            RichSelectionDocument::plainText(kEdited),
            MutationStrategyID::selectedTextAttribute,
            Level::plainText,
            test::fixedNow() + 30s,
            true};
}

// The anchor stays at {0, 13} whatever the text is, so a state with different text differs from
// the plan in its content but not in its range. The two flags stand for accessibility trust and
// permission for sensitive content, both granted.
ApplyTargetState stateWith(const std::string& text) {
    return {test::targetContext(),
            text,
            RichSelectionDocument::plainText(text),
            SelectionAnchor{SelectionAnchor::PublicRange{{0, 13}}},
            true,
            true};
}

// Scripted host operations that count their calls. Each reacquire answers the next scripted
// state; nothing scripted (or an empty entry) throws.
struct Host {
    // An empty entry scripts a failure for one step and lets later steps succeed; running out of
    // entries fails as well.
    std::deque<std::optional<ApplyTargetState>> states;
    // Leaving this or rollbackEvidence empty makes the operation throw instead of returning
    // evidence.
    std::optional<ApplyCommitEvidence> commitEvidence = ApplyCommitEvidence{true, true};
    std::optional<ApplyRollbackEvidence> rollbackEvidence = ApplyRollbackEvidence{true, true};
    int reacquires = 0, commits = 0, rollbacks = 0;

    // The returned callable holds a pointer to this Host, as do the two below, so the Host must
    // outlive the run and must not be moved during it.
    ApplyReacquire reacquire() {
        return [this] {
            // Counted before anything can throw, so failed attempts show up in the totals too.
            ++reacquires;
            if (states.empty() || !states.front()) {
                if (!states.empty()) {
                    // The failed entry is consumed before throwing. Otherwise the next reacquire
                    // would meet it again and never reach the states behind it.
                    states.pop_front();
                }
                throw std::runtime_error("host unreachable");
            }
            // Copied out before the pop, because pop_front destroys the element that front()
            // refers to.
            auto state = *states.front();
            states.pop_front();
            return state;
        };
    }
    ApplyCommit commit() {
        return [this](MutationStrategyID) {
            ++commits;
            if (!commitEvidence) {
                throw std::runtime_error("write failed");
            }
            return *commitEvidence;
        };
    }
    ApplyRollback rollback() {
        return [this] {
            ++rollbacks;
            if (!rollbackEvidence) {
                throw std::runtime_error("undo failed");
            }
            return *rollbackEvidence;
        };
    }
};

// The default ledger is created anew for each call that omits it, so such runs cannot see each
// other's ids. A test about reuse has to pass its own ledger. Without giveRollback the runner
// receives an empty operation, whatever the plan says about rollback.
ApplyTransactionResult runWith(Host& host, const ApplyTransactionPlan& plan,
                               bool giveRollback = true,
                               const std::shared_ptr<ApplyTransactionLedger>& ledger =
                                   std::make_shared<ApplyTransactionLedger>()) {
    return ApplyTransactionRunner(ledger).run(plan, test::fixedNow(), host.reacquire(),
                                              host.commit(),
                                              giveRollback ? host.rollback() : ApplyRollback{});
}

TEST(ApplyTransactionTest, OutcomeTable) {
    const auto changedTarget = [] {
        auto state = stateWith(kEdited);
        state.target.focusedWindowToken = "window-9";
        return state;
    }();
    // The text is exactly the expected one and only a block id differs, so this state fails the
    // read-back on structure alone.
    const auto changedBlocks = [] {
        auto state = stateWith(kEdited);
        state.document.blocks.front().id = "other";
        return state;
    }();
    // Breaks two gates at once to show which is reported: missing trust comes before sensitive
    // content.
    auto untrustedAndSensitive = stateWith(kSource);
    untrustedAndSensitive.accessibilityTrusted = false;
    untrustedAndSensitive.sensitiveContentAllowed = false;
    auto sensitive = stateWith(kSource);
    sensitive.sensitiveContentAllowed = false;
    // The text still matches, which shows that an unchanged text does not make up for a moved
    // anchor.
    auto movedAnchor = stateWith(kSource);
    movedAnchor.anchor = SelectionAnchor{SelectionAnchor::PublicRange{{1, 13}}};
    const auto none = std::nullopt;

    struct Case {
        const char* name;
        std::deque<std::optional<ApplyTargetState>> states;
        std::optional<ApplyCommitEvidence> commit;
        std::optional<ApplyRollbackEvidence> rollback;
        Phase phase;
        std::optional<Code> diagnostic;
        ApplyRollbackEvidence evidence;
        int reacquires, commits, rollbacks;
    };
    // The second flag is false, yet the "proved" case succeeds: the read-back decides, not the
    // commit's own claim. A false first flag means nothing changed, and the run is refused without
    // a read-back.
    const ApplyCommitEvidence wrote{true, false};
    const ApplyRollbackEvidence undone{true, true};
    // In "blocks changed, undone" the four states serve the check before the commit, the failed
    // read-back, the check before the undo and the check after it. When the commit throws there is
    // no read-back, so three are enough, but the undo still runs. The phase is rolledBack only if
    // the undo reports {true, true} and the source text is seen again; in "undo left other text"
    // the host claims success and the final read overrules it. A changed target prevents the undo
    // altogether.
    const std::vector<Case> cases{
        {"first reacquire throws",
         {none},
         wrote,
         undone,
         Phase::refused,
         Code::targetUnavailable,
         {},
         1,
         0,
         0},
        {"trust tested first",
         {untrustedAndSensitive},
         wrote,
         undone,
         Phase::refused,
         Code::accessibilityUnavailable,
         {},
         1,
         0,
         0},
        {"sensitive",
         {sensitive},
         wrote,
         undone,
         Phase::refused,
         Code::sensitiveSurface,
         {},
         1,
         0,
         0},
        {"text changed",
         {stateWith("tehh quick fox")},
         wrote,
         undone,
         Phase::refused,
         Code::selectionChanged,
         {},
         1,
         0,
         0},
        {"anchor moved",
         {movedAnchor},
         wrote,
         undone,
         Phase::refused,
         Code::selectionChanged,
         {},
         1,
         0,
         0},
        {"commit changed nothing",
         {stateWith(kSource)},
         ApplyCommitEvidence{false, true},
         undone,
         Phase::refused,
         Code::mutationTimedOut,
         {},
         1,
         1,
         0},
        {"proved",
         {stateWith(kSource), stateWith(kEdited)},
         wrote,
         undone,
         Phase::succeeded,
         std::nullopt,
         {},
         2,
         1,
         0},
        {"blocks changed, undone",
         {stateWith(kSource), changedBlocks, stateWith(kEdited), stateWith(kSource)},
         wrote,
         undone,
         Phase::rolledBack,
         Code::verificationFailed,
         {true, true},
         4,
         1,
         1},
        {"commit threw, undone",
         {stateWith(kSource), stateWith(kSource), stateWith(kSource)},
         std::nullopt,
         undone,
         Phase::rolledBack,
         Code::verificationFailed,
         {true, true},
         3,
         1,
         1},
        {"read-back threw, reacquire before undo threw",
         {stateWith(kSource), none, none},
         wrote,
         undone,
         Phase::indeterminate,
         Code::rollbackFailed,
         {true, false},
         3,
         1,
         0},
        {"target changed before undo",
         {stateWith(kSource), changedTarget, changedTarget},
         wrote,
         undone,
         Phase::indeterminate,
         Code::targetChanged,
         {},
         3,
         1,
         0},
        {"rollback threw",
         {stateWith(kSource), none, stateWith(kEdited)},
         wrote,
         std::nullopt,
         Phase::indeterminate,
         Code::rollbackFailed,
         {true, false},
         3,
         1,
         1},
        {"rollback not attempted",
         {stateWith(kSource), none, stateWith(kEdited)},
         wrote,
         ApplyRollbackEvidence{false, true},
         Phase::indeterminate,
         Code::rollbackFailed,
         {false, true},
         3,
         1,
         1},
        {"reacquire after undo threw",
         {stateWith(kSource), none, stateWith(kEdited), none},
         wrote,
         undone,
         Phase::indeterminate,
         Code::rollbackFailed,
         {true, false},
         4,
         1,
         1},
        {"undo unverified though the text is back",
         {stateWith(kSource), none, stateWith(kEdited), stateWith(kSource)},
         wrote,
         ApplyRollbackEvidence{true, false},
         Phase::indeterminate,
         Code::rollbackFailed,
         {true, false},
         4,
         1,
         1},
        {"undo left other text",
         {stateWith(kSource), none, stateWith(kEdited), stateWith(kEdited)},
         wrote,
         undone,
         Phase::indeterminate,
         Code::rollbackFailed,
         {true, false},
         4,
         1,
         1},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Host host;
        // The script is copied because the run pops entries from it.
        host.states = c.states;
        host.commitEvidence = c.commit;
        host.rollbackEvidence = c.rollback;
        const auto plan = applyPlan();
        const auto result = runWith(host, plan);
        EXPECT_EQ(result, (ApplyTransactionResult{plan.id, c.phase, c.diagnostic, c.evidence}));
        // The counts catch what the result cannot show, such as an extra read or an undo that
        // should not have been started.
        EXPECT_EQ(host.reacquires, c.reacquires);
        EXPECT_EQ(host.commits, c.commits);
        EXPECT_EQ(host.rollbacks, c.rollbacks);
    }
}

TEST(ApplyTransactionTest, GatesBeforeAnyOperation) {
    struct Case {
        const char* name;
        void (*change)(ApplyTransactionPlan&);
        Code diagnostic;
    };
    const Case cases[]{
        {"copy only strategy",
         [](ApplyTransactionPlan& p) {
             // The level is raised to the best one so that the strategy alone can be the reason
             // for the refusal.
             p.supportLevel = Level::fullFormatting;
             p.strategy = MutationStrategyID::copyOnly;
         },
         Code::mutationNotVerifiable},
        {"capture only level", [](ApplyTransactionPlan& p) { p.supportLevel = Level::captureOnly; },
         Code::mutationNotVerifiable},
        {"blocked level", [](ApplyTransactionPlan& p) { p.supportLevel = Level::blocked; },
         Code::mutationNotVerifiable},
        {"deadline reached", [](ApplyTransactionPlan& p) { p.deadline = test::fixedNow(); },
         Code::sessionExpired},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        Host host;
        // The host is ready for a successful run, so a refusal can come only from the gates. A
        // deadline equal to the current time already counts as expired.
        host.states = {stateWith(kSource), stateWith(kEdited)};
        auto plan = applyPlan();
        c.change(plan);
        const auto ledger = std::make_shared<ApplyTransactionLedger>();
        EXPECT_EQ(runWith(host, plan, true, ledger),
                  (ApplyTransactionResult{plan.id, Phase::refused, c.diagnostic, {}}));
        // The counters never go below zero, so a zero sum means that none of the three operations
        // was called.
        EXPECT_EQ(host.reacquires + host.commits + host.rollbacks, 0);
        // The id was consumed all the same.
        EXPECT_FALSE(ledger->claim(plan.id));
    }
}

TEST(ApplyTransactionTest, AnIdRunsOncePerLedger) {
    const auto ledger = std::make_shared<ApplyTransactionLedger>();
    const auto plan = applyPlan();
    Host refusedHost;
    refusedHost.states = {stateWith("changed")};
    EXPECT_EQ(runWith(refusedHost, plan, true, ledger).diagnostic, Code::selectionChanged);

    Host second;
    // This host would succeed, but the id was used up by the refused run. The second attempt is
    // refused before it reads the host; a retry needs a plan with a new id.
    second.states = {stateWith(kSource), stateWith(kEdited)};
    EXPECT_EQ(runWith(second, plan, true, ledger),
              (ApplyTransactionResult{plan.id, Phase::refused, Code::selectionChanged, {}}));
    EXPECT_EQ(second.reacquires + second.commits, 0);

    // A fresh ledger knows nothing of it.
    Host fresh;
    fresh.states = {stateWith(kSource), stateWith(kEdited)};
    EXPECT_EQ(runWith(fresh, plan).phase, Phase::succeeded);
}

TEST(ApplyTransactionTest, ConcurrentClaimsOfOneIdLetExactlyOneThrough) {
    ApplyTransactionLedger ledger;
    const auto id = Uuid::random();
    // Atomic because the threads add to it at the same time. Looking up the id and recording it
    // must likewise be one step inside claim(), or two threads could both find it unused.
    std::atomic<int> granted = 0;
    std::vector<std::thread> threads;
    for (int i = 0; i < 8; ++i) {
        threads.emplace_back([&] { granted += ledger.claim(id) ? 1 : 0; });
    }
    // The threads refer to local variables, so they must finish before the total is read and
    // before those variables go away.
    for (auto& thread : threads) {
        thread.join();
    }
    EXPECT_EQ(granted, 1);
}

TEST(ApplyTransactionTest, FailureWithoutAPreparedRollback) {
    // An undo needs both the plan's flag and an actual operation. Each pass supplies one of them
    // and withholds the other, and the outcome is the same: indeterminate, with no rollback call.
    for (const bool prepared : {false, true}) {
        Host host;
        // The empty second entry makes the read-back throw after the commit has gone through.
        host.states = {stateWith(kSource), std::nullopt};
        auto plan = applyPlan();
        plan.rollbackPrepared = prepared;
        // Prepared but no operation given, or an operation given but nothing prepared.
        const auto result = runWith(host, plan, !prepared);
        EXPECT_EQ(result, (ApplyTransactionResult{
                              plan.id, Phase::indeterminate, Code::verificationFailed, {}}));
        EXPECT_EQ(host.rollbacks, 0);
    }
}

TEST(ApplyTransactionTest, ReadBackMustKeepTheExpectedStructure) {
    // A single-line text gives one block with one run, so setting the link on the first run covers
    // the whole text.
    const auto linked = [](const std::string& text, std::optional<Text> link) {
        auto document = RichSelectionDocument::plainText(text);
        document.blocks.front().runs.front().linkDestination = std::move(link);
        return document;
    };
    auto plan = applyPlan();
    plan.expectedDocument = linked(kEdited, Text("https://example.com"));
    // Without an undo a failed read-back is reported as verificationFailed directly. With one, the
    // runner would ask for a third state that is not scripted and end in rollbackFailed.
    plan.rollbackPrepared = false;

    Host proved;
    auto readBack = stateWith(kEdited);
    readBack.document = linked(kEdited, Text("https://example.com"));
    proved.states = {stateWith(kSource), readBack};
    EXPECT_EQ(runWith(proved, plan).phase, Phase::succeeded);

    Host lostLink;
    // The text reads back correctly but the link is gone, which is enough to fail the proof.
    lostLink.states = {stateWith(kSource), stateWith(kEdited)};
    plan.id = Uuid::random();
    EXPECT_EQ(runWith(lostLink, plan).diagnostic, Code::verificationFailed);

    EXPECT_EQ(rawValue(Phase::rollingBack), "rolling_back");
    EXPECT_FALSE(parseEnum<Phase>("Rolled_back"));
}

} // namespace
} // namespace murla
