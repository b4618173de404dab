/*
 * Tests the engine that holds one edit session at a time and guards each step from opening it to
 * applying a change. The normal order is beginSession, authorizePayloadRead, recordCapture,
 * snapshotForApply and then finishSession; steps taken out of order, too late or with a foreign
 * session ID are refused with an IntegrationFailure. Session, snapshot and observer count go away
 * together, whereas claimed transactions and cached capabilities outlive the session. Time is
 * passed in by the caller, so expiry is tested without waiting.
 */
#include "integration/engine/EditorIntegrationEngine.hpp"

#include "integration/engine/EngineFixtures.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <functional>
#include <limits>

namespace murla {
namespace {

using namespace std::chrono_literals;
using Code = IntegrationDiagnosticCode;
using Level = IntegrationSupportLevel;
using test::fixedNow;
using test::snapshotFor;
using test::targetContext;

// Built on first use and then shared by all tests, which receive it by reference.
const EditorAdapterRouter& router() {
    static const EditorAdapterRouter builtIn{
        BuiltInAdapterCatalog(BuiltInAdapterCatalog::defaults())};
    return builtIn;
}

// Offers the one attribute that sends the fixture application, which belongs to no known family,
// to the generic adapter.
CapabilityProfile genericProfile() {
    CapabilityProfile profile;
    profile.readableAttributes = {"AXSelectedTextRange"};
    return profile;
}

// The failure an operation throws, or nothing.
std::optional<IntegrationFailure> failureOf(const std::function<void()>& operation) {
    // Only IntegrationFailure is turned into a value. Any other exception passes through and fails
    // the test, so it cannot be mistaken for a refusal.
    try {
        operation();
    } catch (const IntegrationFailure& failure) {
        return failure;
    }
    return std::nullopt;
}

// Builds the expected value for comparison with failureOf. Both fields count, so each expectation
// fixes the support level as well as the code.
IntegrationFailure failure(Code code, Level level) {
    return {code, level};
}

// GoogleTest creates a new fixture object for each test, so no session, claim or cached capability
// leaks from one test into the next.
struct EngineTest : ::testing::Test {
    EditorIntegrationEngine engine;

    // Opens a session on the fixture target at fixedNow(). Calling it again replaces the session
    // before it, which several tests use on purpose.
    EditSession begin(double ttl = 120) {
        return engine.beginSession(targetContext(), genericProfile(), router(), fixedNow(), ttl);
    }
    // The answers that let a read through: trusted, and none of sensitive, secure input, marked
    // text or denied.
    void authorize(const Uuid& id, Timestamp now = fixedNow()) {
        engine.authorizePayloadRead(id, true, false, false, false, false, now);
    }
    // Records a snapshot of the fixture target. It needs an authorised session first, otherwise
    // recordCapture throws. The 120 s lifetime equals the default session lifetime.
    void capture(const Uuid& id, Level level = Level::plainText) {
        engine.recordCapture(snapshotFor(id, targetContext(), "text", level, fixedNow(), 120s),
                             fixedNow());
    }
};

TEST_F(EngineTest, BeginSessionRoutesAndClampsTheTimeToLive) {
    const auto session = begin();
    EXPECT_EQ(session.adapterID, AdapterID::genericAppKit);
    EXPECT_EQ(session.startedAt, fixedNow());
    EXPECT_EQ(session.expiresAt, fixedNow() + 120s);
    EXPECT_FALSE(session.payloadReadAuthorized || session.captureStrategy ||
                 session.mutationStrategy);
    // Lifetimes under one second, and those that are not a number, become one second: 0.5 gives an
    // expiry of fixedNow() + 1s. NaN needs its own row because every ordered comparison with it is
    // false, so a simple lower bound could let it through.
    for (const double ttl : {0.0, -5.0, 0.5, std::nan("")}) {
        EXPECT_EQ(begin(ttl).expiresAt, fixedNow() + 1s) << ttl;
    }
    // Infinity has no exact tick count. The test asks only that it gives a long lifetime and
    // neither wraps into the past nor drops to the one-second minimum.
    EXPECT_GT(begin(std::numeric_limits<double>::infinity()).expiresAt, fixedNow() + 1s);
}

TEST_F(EngineTest, ANewSessionDropsTheOldOne) {
    const auto old = begin();
    authorize(old.id);
    capture(old.id);
    engine.startShortLivedObserver(old.id);
    // Starting twice for the same session counts twice, so observers are not tracked as one per
    // session.
    engine.startShortLivedObserver(old.id);
    EXPECT_EQ(engine.activeObserverCount(), 2);

    const auto fresh = begin();
    EXPECT_NE(fresh.id, old.id);
    EXPECT_EQ(engine.activeObserverCount(), 0);
    // The replaced ID is refused in two ways: authorising reports that the target is unavailable,
    // while asking for a snapshot reports a changed selection and still leaves copying as a way
    // out.
    EXPECT_EQ(failureOf([&] { authorize(old.id); }),
              failure(Code::targetUnavailable, Level::blocked));
    EXPECT_EQ(failureOf([&] { engine.snapshotForApply(old.id, targetContext(), fixedNow()); }),
              failure(Code::selectionChanged, Level::copyOnly));
}

TEST_F(EngineTest, AuthorisationChecksInOrder) {
    struct Case {
        const char* name;
        bool trusted, sensitive, secure, marked, denied;
        std::optional<Code> code;
    };
    // Most refused rows set further flags besides the expected one, so they show which check wins:
    // sensitive over secure, marked and denied; secure over marked; marked over denied; and lack
    // of trust over denied. Clearing a later flag in a row would weaken the proof of order.
    const std::vector<Case> cases{
        {"untrusted first", false, false, false, false, true, Code::accessibilityUnavailable},
        {"sensitive", true, true, true, true, true, Code::sensitiveSurface},
        {"secure input before marked text", true, false, true, true, false, Code::secureInput},
        {"marked text", true, false, false, true, true, Code::imeComposition},
        {"denied application", true, false, false, false, true, Code::deniedApplication},
        {"authorised", true, false, false, false, false, std::nullopt},
    };
    // One session serves all rows. The last row can succeed only because the five refusals before
    // it left the session in place.
    const auto session = begin();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        const auto refused = failureOf([&] {
            engine.authorizePayloadRead(session.id, c.trusted, c.sensitive, c.secure, c.marked,
                                        c.denied, fixedNow());
        });
        if (c.code) {
            EXPECT_EQ(refused, failure(*c.code, Level::blocked));
            // A refusal keeps the session, unauthorised, for a later try.
            ASSERT_TRUE(engine.activeSession());
            EXPECT_FALSE(engine.activeSession()->payloadReadAuthorized);
        } else {
            EXPECT_FALSE(refused);
            EXPECT_TRUE(engine.activeSession()->payloadReadAuthorized);
        }
    }
}

TEST_F(EngineTest, ExpiryIsFoundAndClearedByAuthoriseAndRecordOnly) {
    const auto session = begin();
    engine.startShortLivedObserver(session.id);
    // snapshotForApply refuses but keeps the expired session.
    EXPECT_EQ(
        failureOf([&] { engine.snapshotForApply(session.id, targetContext(), session.expiresAt); }),
        failure(Code::selectionChanged, Level::copyOnly));
    // Refusing to hand out a snapshot is free of side effects here: the session and its one
    // observer are both still present.
    EXPECT_TRUE(engine.activeSession());
    EXPECT_EQ(engine.activeObserverCount(), 1);

    // The expiry instant already counts as expired. Unlike snapshotForApply, authorising then
    // clears the session and its observers.
    EXPECT_EQ(failureOf([&] { authorize(session.id, session.expiresAt); }),
              failure(Code::sessionExpired, Level::temporarilyUnavailable));
    EXPECT_FALSE(engine.activeSession());
    EXPECT_EQ(engine.activeObserverCount(), 0);
    // Expiry is reported once. After the session has been cleared, the same ID is simply unknown,
    // so the code changes to targetUnavailable.
    EXPECT_EQ(failureOf([&] { capture(session.id); }),
              failure(Code::targetUnavailable, Level::blocked));

    const auto second = begin();
    authorize(second.id);
    // The snapshot lives 300 s and the session 120 s, so at second.expiresAt the snapshot is still
    // good and the refusal must come from the session's own expiry.
    EXPECT_EQ(failureOf([&] {
                  engine.recordCapture(snapshotFor(second.id, targetContext(), "t",
                                                   Level::plainText, fixedNow(), 300s),
                                       second.expiresAt);
              }),
              failure(Code::sessionExpired, Level::temporarilyUnavailable));
    EXPECT_FALSE(engine.activeSession());
}

TEST_F(EngineTest, RecordCaptureNeedsAnAuthorisedSessionOnTheSameSurface) {
    const auto session = begin();
    // Capturing before authorisation is refused, but the session stays, so the caller can still
    // authorise it and try again.
    EXPECT_EQ(failureOf([&] { capture(session.id); }),
              failure(Code::sensitiveSurface, Level::blocked));
    EXPECT_TRUE(engine.activeSession());
    // The session is still unauthorised here, yet the foreign ID gives targetUnavailable. The ID
    // is therefore checked before the authorisation.
    EXPECT_EQ(failureOf([&] { capture(Uuid::random()); }),
              failure(Code::targetUnavailable, Level::blocked));

    authorize(session.id);
    // A snapshot from another window does not belong to the session's surface. It is reported as
    // an expired session and ends the session, so the test has to begin a new one below.
    auto otherWindow = targetContext();
    otherWindow.focusedWindowToken = "window-9";
    EXPECT_EQ(failureOf([&] {
                  engine.recordCapture(
                      snapshotFor(session.id, otherWindow, "t", Level::plainText, fixedNow(), 120s),
                      fixedNow());
              }),
              failure(Code::sessionExpired, Level::temporarilyUnavailable));
    EXPECT_FALSE(engine.activeSession());

    const auto next = begin();
    authorize(next.id);
    // A different focused element in the same window is accepted when recording, in line with the
    // session ignoring the element token.
    auto otherElement = targetContext();
    otherElement.focusedElementToken = "element-9";
    engine.recordCapture(
        snapshotFor(next.id, otherElement, "t", Level::plainText, fixedNow(), 120s), fixedNow());
    // The strategy comes from the snapshot, which the fixture marks as publicAXRange. Recording
    // says nothing yet about how a change will be made, so the mutation strategy stays empty.
    EXPECT_EQ(engine.activeSession()->captureStrategy, CaptureStrategyID::publicAXRange);
    EXPECT_FALSE(engine.activeSession()->mutationStrategy);
}

TEST_F(EngineTest, SnapshotForApplyHandsOutOnlyApplicableSnapshots) {
    const auto session = begin();
    authorize(session.id);
    // A capture-only snapshot is recorded without complaint and refused only when it is wanted for
    // applying. The failure then carries the captureOnly level.
    capture(session.id, Level::captureOnly);
    EXPECT_EQ(failureOf([&] { engine.snapshotForApply(session.id, targetContext(), fixedNow()); }),
              failure(Code::mutationNotVerifiable, Level::captureOnly));

    // A second capture replaces the first without new authorisation, and the refusal just before
    // has not ended the session.
    capture(session.id, Level::plainText);
    const auto snapshot = engine.snapshotForApply(session.id, targetContext(), fixedNow());
    EXPECT_EQ(snapshot.originalText, "text");

    auto otherElement = targetContext();
    otherElement.focusedElementToken = "element-9";
    // Here the element token does matter: the snapshot must be applied to the same element it was
    // captured from, even though the session itself would accept another one.
    EXPECT_EQ(failureOf([&] { engine.snapshotForApply(session.id, otherElement, fixedNow()); }),
              failure(Code::selectionChanged, Level::copyOnly));
    EXPECT_EQ(
        failureOf([&] { engine.snapshotForApply(Uuid::random(), targetContext(), fixedNow()); }),
        failure(Code::selectionChanged, Level::copyOnly));

    // The new session starts without a snapshot. The one recorded for the old session is not
    // carried over, so there is nothing to hand out.
    const auto fresh = begin();
    EXPECT_EQ(failureOf([&] { engine.snapshotForApply(fresh.id, targetContext(), fixedNow()); }),
              failure(Code::selectionChanged, Level::copyOnly));
}

TEST_F(EngineTest, TransactionsAreClaimedOnceForTheLifeOfTheEngine) {
    const auto transaction = Uuid::random();
    // With no session open the claim fails and does not use up the transaction ID, as the
    // successful claim of the same ID below shows.
    EXPECT_EQ(failureOf([&] { engine.claimTransaction(transaction, Uuid::random()); }),
              failure(Code::targetUnavailable, Level::copyOnly));
    const auto session = begin();
    engine.claimTransaction(transaction, session.id);
    EXPECT_EQ(failureOf([&] { engine.claimTransaction(transaction, session.id); }),
              failure(Code::selectionChanged, Level::copyOnly));
    // Finishing the session does not release its claims, so the same transaction cannot be applied
    // a second time through a later session.
    engine.finishSession(session.id);
    const auto next = begin();
    EXPECT_EQ(failureOf([&] { engine.claimTransaction(transaction, next.id); }),
              failure(Code::selectionChanged, Level::copyOnly));
    // The session's expiry does not matter here.
    const auto shortLived = begin(1);
    (void)shortLived;
    // claimTransaction receives no time, so it cannot test for expiry. A new random ID is needed
    // because the earlier one would be refused as already claimed.
    engine.claimTransaction(Uuid::random(), shortLived.id);
}

TEST_F(EngineTest, ObserversAreOnlyCounted) {
    const auto session = begin();
    // Stopping when nothing was started leaves the count at 0 and does not throw or go negative.
    engine.stopShortLivedObserver(session.id);
    EXPECT_EQ(engine.activeObserverCount(), 0);
    EXPECT_EQ(failureOf([&] { engine.startShortLivedObserver(Uuid::random()); }),
              failure(Code::targetUnavailable, Level::blocked));
    engine.startShortLivedObserver(session.id);
    // Starting with a foreign ID throws, but stopping with one is silently ignored and must not
    // lower the count of the active session.
    engine.stopShortLivedObserver(Uuid::random());
    EXPECT_EQ(engine.activeObserverCount(), 1);
}

TEST_F(EngineTest, CapabilityCacheOutlivesSessions) {
    auto richer = genericProfile();
    richer.supportsGeometry = true;
    // Caches the generic profile first. The next session has the same process, surface and
    // adapter, so its richer profile must overwrite that entry.
    begin();
    engine.beginSession(targetContext(), richer, router(), fixedNow(), 120);
    const CapabilityCacheKey key(targetContext().process, targetContext().surface,
                                 AdapterID::genericAppKit);
    EXPECT_EQ(engine.cachedCapability(key), richer);

    auto otherCase = targetContext();
    // The identifier differs only in letter case. It must give a separate cache entry, although
    // the router ignores case when it matches families.
    otherCase.process.bundleIdentifier = "ORG.example.Editor";
    engine.beginSession(otherCase, genericProfile(), router(), fixedNow(), 120);
    const CapabilityCacheKey otherKey(otherCase.process, otherCase.surface,
                                      AdapterID::genericAppKit);

    // Invalidation compares the identifier exactly, so "ORG.example.Editor" keeps its entry.
    // Passing std::nullopt afterwards clears what is left.
    engine.invalidateCapabilities(Text("org.example.Editor"));
    EXPECT_FALSE(engine.cachedCapability(key));
    EXPECT_TRUE(engine.cachedCapability(otherKey));
    engine.invalidateCapabilities(std::nullopt);
    EXPECT_FALSE(engine.cachedCapability(otherKey));
}

TEST_F(EngineTest, FinishingAnotherSessionChangesNothing) {
    const auto session = begin();
    authorize(session.id);
    capture(session.id);
    engine.startShortLivedObserver(session.id);
    // Finishing or cancelling with a foreign ID is ignored. The observer count and the recorded
    // snapshot are both checked, because a partial cleanup could drop one and keep the other.
    engine.finishSession(Uuid::random());
    engine.cancelSession(Uuid::random());
    EXPECT_EQ(engine.activeObserverCount(), 1);
    EXPECT_NO_THROW(engine.snapshotForApply(session.id, targetContext(), fixedNow()));

    engine.finishSession(session.id);
    EXPECT_FALSE(engine.activeSession());
    EXPECT_EQ(engine.activeObserverCount(), 0);
}

} // namespace
} // namespace murla
