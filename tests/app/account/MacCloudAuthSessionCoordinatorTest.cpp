/*
 * Exercises the coordinator that keeps two records in step: the session in the secret store, and a
 * shared state file with the sign-in status, a generation and a refresh lease. prepareRefresh()
 * answers with a session to use, a wait, or a claim; a claim goes back through completeRefresh()
 * or handleRefreshFailure(), which change the records only while it still matches them. A table
 * checks single calls from a given start to both records afterwards. The tests after it chain
 * calls, move the clock, make single steps fail, and leave out the state file altogether.
 */
#include "app/account/MacCloudAuthSessionCoordinator.hpp"

#include "base/Json.hpp"
#include "core/vocabulary/CloudAuthRefreshRotationID.hpp"
#include "support/FailingFileSystem.hpp"
#include "support/TempDir.hpp"

#include <gtest/gtest.h>

#include <functional>
#include <limits>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

namespace murla {

// Failures show the state as its file would hold it.
void PrintTo(const MacCloudAuthCoordinationState& state, std::ostream* out) {
    *out << encodeJson(toJson(state));
}

namespace {

using namespace std::chrono_literals;
using Status = MacCloudAuthCoordinationStatus;
using State = MacCloudAuthCoordinationState;
using Coordinator = MacCloudAuthSessionCoordinator;
using Kind = MacCloudAuthRefreshPreparation::Kind;

// 1,800,000,000 seconds after the epoch is 2027-01-15 08:00:00 UTC. The name expected for a
// set-aside state file further down contains this time, so the two have to change together.
const Timestamp kCoordinatorNow = Timestamp(std::chrono::seconds(1'800'000'000));

CloudAuthSession
coordinatorSession(const char* token, std::optional<Text> refreshToken,
                   const char* generation = "11111111-1111-4111-8111-111111111111") {
    // The generation identifies the sign-in, not the token: the default one belongs to session A,
    // and another sign-in has to pass its own.
    return CloudAuthSession{.token = token,
                            .tokenType = "Bearer",
                            .refreshToken = std::move(refreshToken),
                            .generation = Uuid::parse(generation),
                            .issuedAt = kCoordinatorNow - 1h,
                            .expiresAt = kCoordinatorNow + 1min};
}

// These constants are initialised in the order they stand here. A2 is computed from A, and both
// need kCoordinatorNow, so none of them can move above what it uses.
const CloudAuthSession kA = coordinatorSession("a1", Text("ra1"));
// A, refreshed: same sign-in, new tokens.
const CloudAuthSession kA2 =
    kA.withRefreshedToken("a2", "Bearer", Text("ra2"), kCoordinatorNow + 1h, kCoordinatorNow);
// Another sign-in.
const CloudAuthSession kB =
    coordinatorSession("b1", Text("rb1"), "22222222-2222-4222-8222-222222222222");

std::string idOf(const char* refreshToken) {
    // The state file names a refresh token by this derived id, never by the token itself. Expected
    // states are therefore computed from "ra1", "ra2" and "rb1".
    return CloudAuthRefreshRotationID::stableID(refreshToken);
}

// A session store whose operations can be made to fail one by one, counting calls.
class ScriptedSessionStore final : public CloudAuthSessionStore {
public:
    std::optional<CloudAuthSession> load() override {
        // Counted before the failure switch, so a load that throws is counted as well.
        ++loads;
        if (failLoad) {
            throw std::runtime_error("load failed");
        }
        return inner.load();
    }
    void save(const CloudAuthSession& session) override {
        // Throws before the inner store is touched, so a failed save leaves the previous session
        // in place. A failed clear() does the same.
        if (failSave) {
            throw std::runtime_error("save failed");
        }
        inner.save(session);
    }
    void clear() override {
        if (failClear) {
            throw std::runtime_error("clear failed");
        }
        inner.clear();
    }

    // Open to the tests, which set up and inspect the stored session here without meeting the
    // failure switches or raising the load count.
    InMemoryCloudAuthSessionStore inner;
    bool failLoad = false;
    bool failSave = false;
    bool failClear = false;
    int loads = 0;
};

std::string describeSession(const std::optional<CloudAuthSession>& session) {
    // The token alone tells the sessions used here apart: a1, a2, b1 or dev.
    return session ? session->token.str() : std::string("none");
}

std::string describePreparation(const MacCloudAuthRefreshPreparation& preparation) {
    switch (preparation.kind) {
    case Kind::use:
        return "use " + describeSession(preparation.session);
    case Kind::wait:
        return "wait";
    case Kind::refresh:
        break;
    }
    // Reached for a refresh only, the one kind read as having a claim; dereferencing it for the
    // other two could hit an empty optional. The text looks like "refresh a1 token=ra1 gen=4 rot=r
    // owner=o1 base=..." with the id of the token at the end.
    const auto& claim = *preparation.claim;
    return "refresh " + claim.session.token.str() + " token=" + claim.refreshToken + " gen=" +
           (claim.coordinationGeneration ? std::to_string(*claim.coordinationGeneration) : "none") +
           " rot=" + claim.rotationID + " owner=" + claim.leaseOwner.value_or("none") +
           " base=" + claim.baseRefreshID;
}

std::string describeResolution(const MacCloudAuthRefreshFailureResolution& resolution) {
    // "kept" only says that this call did not clear the store, so "none kept" is a normal answer
    // when no session is returned.
    return describeSession(resolution.session) + (resolution.sourceCleared ? " cleared" : " kept");
}

class MacCloudAuthSessionCoordinatorTest : public ::testing::Test {
protected:
    MacCloudAuthSessionCoordinatorTest()
        : files(RealFileSystem::shared()), coordination(dir / "cloud-auth", files, clock) {
        // Set after the coordination store was built on this clock. Leases still run from the time
        // set here, because the clock is read when an operation runs.
        clock.set(kCoordinatorNow);
    }

    std::optional<State> stateFile() {
        // Takes the lock itself, so it must not be called from a body that already holds it: a
        // nested lock is refused with EDEADLK.
        return coordination.withExclusiveLock([&] { return coordination.readState(); });
    }
    // An empty state leaves the existing file alone and does not delete it. The write goes through
    // the failing file system, so an injected write failure has to be cleared before this is
    // called.
    void putState(const std::optional<State>& state) {
        if (state) {
            coordination.withExclusiveLock([&] { coordination.writeState(*state); });
        }
    }
    // Writes to the inner store, so it works even while failSave is set. An empty session leaves
    // the stored one in place.
    void putStored(const std::optional<CloudAuthSession>& session) {
        if (session) {
            store.inner.save(*session);
        }
    }
    // Members are constructed in this order, and the coordination store is built from the folder,
    // the file system and the clock, so it has to come after them.
    test::TempDir dir;
    ManualClock clock;
    FailingFileSystem files;
    MacCloudAuthCoordinationStore coordination;
    ScriptedSessionStore store;
};

// The state held while o1 refreshes A with rotation id "r".
State leasedToO1(std::uint64_t generation = 4) {
    // Five seconds is the full lease that prepareRefresh() grants. This is therefore also the
    // state expected after o1 takes or renews a lease at kCoordinatorNow with rotation id "r".
    return {.generation = generation,
            .status = Status::signedIn,
            .leaseOwner = "o1",
            .leaseExpiry = kCoordinatorNow + 5s,
            .rotationID = "r",
            .baseRefreshID = idOf("ra1")};
}

// The claim that lease stands for.
MacCloudAuthRefreshClaim claimOfA(std::uint64_t generation = 4) {
    // Agrees with leasedToO1() in generation, rotation id and owner, and with A as the stored
    // session. Changing any one of these is enough to make the claim stale.
    return {.session = kA,
            .refreshToken = "ra1",
            .coordinationGeneration = generation,
            .rotationID = "r",
            .leaseOwner = "o1",
            .baseRefreshID = idOf("ra1")};
}

struct TransitionCase {
    const char* name;
    std::optional<CloudAuthSession> stored;
    std::optional<State> before; // none: no state file
    // The stores are parameters because the table is built before the stores of a row exist.
    // Results are turned into text so that operations with different return types fit one table.
    std::function<std::string(CloudAuthSessionStore&, MacCloudAuthCoordinationStore*)> operation;
    std::string result;
    // None means that there must still be no state file afterwards.
    std::optional<State> after;
    std::optional<CloudAuthSession> storedAfter;
};

std::vector<TransitionCase> transitionCases() {
    // Signed in and idle: no lease and no rotation id.
    const State signedInA{
        .generation = 4, .status = Status::signedIn, .baseRefreshID = idOf("ra1")};
    // Signed out, yet with a live lease and a rotation id left in it. Rows using it show that
    // signed out outranks the lease, and that an install drops these leftovers.
    const State busy{.generation = 9,
                     .status = Status::signedOut,
                     .leaseOwner = "x",
                     .leaseExpiry = kCoordinatorNow + 3s,
                     .rotationID = "r",
                     .baseRefreshID = "b"};
    // Without a file, load() adopts a stored session as generation 0 with its token's id as base,
    // and writes nothing if there is no session. An existing file is left as it is, even when its
    // base differs. If it says signed out, the answer is none although the item is still stored.
    const auto load = [](CloudAuthSessionStore& s, MacCloudAuthCoordinationStore* c) {
        return describeSession(Coordinator::load(s, c));
    };
    // An install counts the generation up whatever the state was: no file gives 1, 9 gives 10, and
    // 2^64 - 1 wraps to 0. The new state holds only the status and the base of B, so an old lease
    // cannot survive a new sign-in.
    const auto installB = [](CloudAuthSessionStore& s, MacCloudAuthCoordinationStore* c) {
        return describeSession(Coordinator::install(kB, s, c));
    };
    // Without an expected session, clear() succeeds even when nothing is stored. It still counts
    // up, from no file to 1 and from 5 to 6, so claims handed out earlier stop matching.
    const auto clearAll = [](CloudAuthSessionStore& s, MacCloudAuthCoordinationStore* c) {
        return std::string(Coordinator::clear(s, std::nullopt, c) ? "true" : "false");
    };
    // Clears only while A is what is stored. With B or nothing stored it returns false and changes
    // neither record; with A stored the generation goes from 4 to 5.
    const auto clearIfA = [](CloudAuthSessionStore& s, MacCloudAuthCoordinationStore* c) {
        return std::string(Coordinator::clear(s, kA, c) ? "true" : "false");
    };
    // Always asks to refresh A. If something else is stored, that is the answer, and a signed-out
    // state answers none. Only when A is stored and signed in do the base and then the lease
    // decide between a claim and a wait.
    const auto prepare = [](const char* owner) {
        return [owner](CloudAuthSessionStore& s, MacCloudAuthCoordinationStore* c) {
            return describePreparation(Coordinator::prepareRefresh(kA, owner, s, c));
        };
    };
    // A matching claim stores A2, keeps generation 4, drops the lease and the rotation id, and
    // moves the base to the id of "ra2". A stale claim writes nothing and returns what is stored,
    // such as a1 or b1. With no file or a signed-out state the answer is none, even though A is
    // still stored.
    const auto complete = [](MacCloudAuthRefreshClaim claim) {
        return [claim](CloudAuthSessionStore& s, MacCloudAuthCoordinationStore* c) {
            return describeSession(Coordinator::completeRefresh(claim, kA2, s, c));
        };
    };
    // A retryable failure gives up the lease but keeps generation 4 and rotation id "r", so the
    // next attempt repeats the same rotation. A terminal one clears the session and signs out as
    // generation 5. Either needs a matching claim: without one, even a terminal failure changes
    // nothing.
    const auto fail = [](bool terminal, MacCloudAuthRefreshClaim claim) {
        return [claim, terminal](CloudAuthSessionStore& s, MacCloudAuthCoordinationStore* c) {
            return describeResolution(Coordinator::handleRefreshFailure(claim, terminal, s, c));
        };
    };
    // Starts from the matching claim, so a row fails to match for the one field it changes.
    const auto claimWith = [](const std::function<void(MacCloudAuthRefreshClaim&)>& change) {
        auto claim = claimOfA();
        change(claim);
        return claim;
    };
    const auto stateWith = [](State state, const std::function<void(State&)>& change) {
        change(state);
        return state;
    };
    const std::string refreshA = "refresh a1 token=ra1 gen=";
    const std::string idA = idOf("ra1");
    // Differs from leasedToO1() in the owner alone. When o1 may take this lease over, the expected
    // state is therefore plain leasedToO1(), with the generation and rotation id unchanged.
    const State o2Live = stateWith(leasedToO1(), [](State& s) { s.leaseOwner = "o2"; });

    // The lease rows fix the limits at time now. An expiry equal to now has lapsed, and one six
    // seconds out still blocks another owner. One an hour out exceeds what a grant of five seconds
    // can explain and is ignored. The owner itself may renew early: two seconds left become five.
    // A changed base overrides even a live lease and moves generation 4 to 5, while the same base
    // keeps 4. With no file the first claim gets generation 1.
    return {
        // load
        {"load, no file, a session stored", kA, std::nullopt, load, "a1",
         State{.generation = 0, .status = Status::signedIn, .baseRefreshID = idA}, kA},
        {"load, no file, nothing stored", std::nullopt, std::nullopt, load, "none", std::nullopt,
         std::nullopt},
        {"load, signed in on another base", kA,
         State{.generation = 4, .status = Status::signedIn, .baseRefreshID = "other"}, load, "a1",
         State{.generation = 4, .status = Status::signedIn, .baseRefreshID = "other"}, kA},
        {"load, signed in, nothing stored", std::nullopt, signedInA, load, "none", signedInA,
         std::nullopt},
        {"load, signed out keeps the item", kA, busy, load, "none", busy, kA},
        // install
        {"install without a file", std::nullopt, std::nullopt, installB, "b1",
         State{.generation = 1, .status = Status::signedIn, .baseRefreshID = idOf("rb1")}, kB},
        {"install over a busy signed-out state", kA, busy, installB, "b1",
         State{.generation = 10, .status = Status::signedIn, .baseRefreshID = idOf("rb1")}, kB},
        {"install wraps the generation", kA,
         State{.generation = std::numeric_limits<std::uint64_t>::max(), .status = Status::signedIn},
         installB, "b1",
         State{.generation = 0, .status = Status::signedIn, .baseRefreshID = idOf("rb1")}, kB},
        // clear
        {"clear, nothing stored, no file", std::nullopt, std::nullopt, clearAll, "true",
         State{.generation = 1, .status = Status::signedOut}, std::nullopt},
        {"clear, unconditional", kA, stateWith(leasedToO1(5), [](State&) {}), clearAll, "true",
         State{.generation = 6, .status = Status::signedOut}, std::nullopt},
        {"clear, matched", kA, signedInA, clearIfA, "true",
         State{.generation = 5, .status = Status::signedOut}, std::nullopt},
        {"clear, another token stored", kB, signedInA, clearIfA, "false", signedInA, kB},
        {"clear, nothing stored to match", std::nullopt, signedInA, clearIfA, "false", signedInA,
         std::nullopt},
        // prepareRefresh
        {"prepare, nothing stored", std::nullopt, signedInA, prepare("o1"), "use none", signedInA,
         std::nullopt},
        {"prepare, signed out", kA, busy, prepare("o1"), "use none", busy, kA},
        {"prepare, another session stored", kA2, signedInA, prepare("o1"), "use a2", signedInA,
         kA2},
        {"prepare, no file: new base", kA, std::nullopt, prepare("o1"),
         refreshA + "1 rot=" + idA + " owner=o1 base=" + idA,
         State{.generation = 1,
               .status = Status::signedIn,
               .leaseOwner = "o1",
               .leaseExpiry = kCoordinatorNow + 5s,
               .rotationID = idA,
               .baseRefreshID = idA},
         kA},
        {"prepare, same base", kA, signedInA, prepare("o1"),
         refreshA + "4 rot=" + idA + " owner=o1 base=" + idA,
         State{.generation = 4,
               .status = Status::signedIn,
               .leaseOwner = "o1",
               .leaseExpiry = kCoordinatorNow + 5s,
               .rotationID = idA,
               .baseRefreshID = idA},
         kA},
        {"prepare, same base keeps a retried rotation id", kA,
         stateWith(signedInA, [](State& s) { s.rotationID = "kept"; }), prepare("o1"),
         refreshA + "4 rot=kept owner=o1 base=" + idA,
         stateWith(signedInA,
                   [](State& s) {
                       // The id left by an earlier attempt is used again instead of one derived
                       // from "ra1"; only the owner and the expiry are filled in.
                       s.rotationID = "kept";
                       s.leaseOwner = "o1";
                       s.leaseExpiry = kCoordinatorNow + 5s;
                   }),
         kA},
        {"prepare, new base drops the old lease and rotation", kA,
         stateWith(o2Live, [](State& s) { s.baseRefreshID = "old"; }), prepare("o1"),
         refreshA + "5 rot=" + idA + " owner=o1 base=" + idA,
         State{.generation = 5,
               .status = Status::signedIn,
               .leaseOwner = "o1",
               .leaseExpiry = kCoordinatorNow + 5s,
               .rotationID = idA,
               .baseRefreshID = idA},
         kA},
        {"prepare, another owner's live lease", kA, o2Live, prepare("o1"), "wait", o2Live, kA},
        {"prepare, a live lease without owner", kA,
         stateWith(o2Live, [](State& s) { s.leaseOwner.reset(); }), prepare("o1"), "wait",
         stateWith(o2Live, [](State& s) { s.leaseOwner.reset(); }), kA},
        {"prepare, a lease expiring now has lapsed", kA,
         stateWith(o2Live, [](State& s) { s.leaseExpiry = kCoordinatorNow; }), prepare("o1"),
         refreshA + "4 rot=r owner=o1 base=" + idA, leasedToO1(), kA},
        {"prepare, the owner renews its live lease", kA,
         stateWith(leasedToO1(), [](State& s) { s.leaseExpiry = kCoordinatorNow + 2s; }),
         prepare("o1"), refreshA + "4 rot=r owner=o1 base=" + idA, leasedToO1(), kA},
        {"prepare, a lease six seconds out is still live", kA,
         stateWith(o2Live, [](State& s) { s.leaseExpiry = kCoordinatorNow + 6s; }), prepare("o1"),
         "wait", stateWith(o2Live, [](State& s) { s.leaseExpiry = kCoordinatorNow + 6s; }), kA},
        {"prepare, a lease further out than any copy grants has lapsed", kA,
         stateWith(o2Live, [](State& s) { s.leaseExpiry = kCoordinatorNow + 1h; }), prepare("o1"),
         refreshA + "4 rot=r owner=o1 base=" + idA, leasedToO1(), kA},
        // completeRefresh
        {"complete, matched", kA, leasedToO1(), complete(claimOfA()), "a2",
         State{.generation = 4, .status = Status::signedIn, .baseRefreshID = idOf("ra2")}, kA2},
        {"complete, no file", kA, std::nullopt, complete(claimOfA()), "none", std::nullopt, kA},
        {"complete, signed out", kA,
         stateWith(leasedToO1(), [](State& s) { s.status = Status::signedOut; }),
         complete(claimOfA()), "none",
         stateWith(leasedToO1(), [](State& s) { s.status = Status::signedOut; }), kA},
        {"complete, another generation", kA, leasedToO1(5), complete(claimOfA()), "a1",
         leasedToO1(5), kA},
        {"complete, claim without generation", kA, leasedToO1(),
         complete(claimWith([](auto& c) { c.coordinationGeneration.reset(); })), "a1", leasedToO1(),
         kA},
        {"complete, another rotation id", kA, leasedToO1(),
         complete(claimWith([](auto& c) { c.rotationID = "r2"; })), "a1", leasedToO1(), kA},
        {"complete, the state has no rotation id", kA,
         stateWith(leasedToO1(), [](State& s) { s.rotationID.reset(); }), complete(claimOfA()),
         "a1", stateWith(leasedToO1(), [](State& s) { s.rotationID.reset(); }), kA},
        {"complete, another lease owner", kA, o2Live, complete(claimOfA()), "a1", o2Live, kA},
        {"complete, another credential stored", kB, leasedToO1(), complete(claimOfA()), "b1",
         leasedToO1(), kB},
        {"complete, nothing stored", std::nullopt, leasedToO1(), complete(claimOfA()), "none",
         leasedToO1(), std::nullopt},
        // handleRefreshFailure
        {"failure, matched, retryable", kA, leasedToO1(), fail(false, claimOfA()), "a1 kept",
         State{
             .generation = 4, .status = Status::signedIn, .rotationID = "r", .baseRefreshID = idA},
         kA},
        {"failure, matched, terminal", kA, leasedToO1(), fail(true, claimOfA()), "none cleared",
         State{.generation = 5, .status = Status::signedOut}, std::nullopt},
        {"failure, terminal but not matched", kA, o2Live, fail(true, claimOfA()), "a1 kept", o2Live,
         kA},
        {"failure, no file", kA, std::nullopt, fail(true, claimOfA()), "none kept", std::nullopt,
         kA},
        {"failure, signed out", kA, busy, fail(true, claimOfA()), "none kept", busy, kA},
    };
}

TEST_F(MacCloudAuthSessionCoordinatorTest, EveryOperationWritesTheStateItsOutcomeCallsFor) {
    for (const auto& c : transitionCases()) {
        SCOPED_TRACE(c.name);
        // Each row gets its own folder and stores, so rows do not depend on their order. The file
        // system and the clock come from the fixture and no row changes them.
        test::TempDir caseDir;
        MacCloudAuthCoordinationStore caseCoordination(caseDir / "cloud-auth", files, clock);
        ScriptedSessionStore caseStore;
        if (c.stored) {
            caseStore.inner.save(*c.stored);
        }
        if (c.before) {
            caseCoordination.withExclusiveLock([&] { caseCoordination.writeState(*c.before); });
        }

        EXPECT_EQ(c.operation(caseStore, &caseCoordination), c.result);

        // Taking the lock may create the folder and the lock file but no state file, so this read
        // cannot spoil a row that expects none.
        const auto after =
            caseCoordination.withExclusiveLock([&] { return caseCoordination.readState(); });
        EXPECT_EQ(after, c.after);
        EXPECT_EQ(caseStore.inner.load(), c.storedAfter);
    }
}

TEST_F(MacCloudAuthSessionCoordinatorTest, WithoutCoordinationOnlyTheSessionStoreIsUsed) {
    const std::string idA = idOf("ra1");
    putStored(kA);
    EXPECT_EQ(Coordinator::load(store, nullptr), kA);
    // The owner passed in does not show up in the claim: with no state file there is no lease to
    // hold and no generation to compare.
    EXPECT_EQ(describePreparation(Coordinator::prepareRefresh(kA, "o1", store, nullptr)),
              "refresh a1 token=ra1 gen=none rot=" + idA + " owner=none base=" + idA);
    // B was asked for but A is stored, so A is handed back and nothing is refreshed.
    EXPECT_EQ(describePreparation(Coordinator::prepareRefresh(kB, "o1", store, nullptr)), "use a1");

    // Without these two fields the claim has the form prepareRefresh() gives out when there is no
    // coordination.
    auto claim = claimOfA();
    claim.coordinationGeneration.reset();
    claim.leaseOwner.reset();
    EXPECT_EQ(Coordinator::completeRefresh(claim, kA2, store, nullptr), kA2);
    EXPECT_EQ(store.inner.load(), kA2);
    // The same claim again no longer matches what is stored.
    EXPECT_EQ(Coordinator::completeRefresh(claim, kA, store, nullptr), kA2);
    // The claim still names A while A2 is stored, so even a terminal failure must not clear the
    // newer session.
    EXPECT_EQ(describeResolution(Coordinator::handleRefreshFailure(claim, true, store, nullptr)),
              "a2 kept");
    // Now the claim matches, although its refreshToken and baseRefreshID are still those of A.
    // Here the comparison rests on the session alone.
    claim.session = kA2;
    EXPECT_EQ(describeResolution(Coordinator::handleRefreshFailure(claim, false, store, nullptr)),
              "a2 kept");
    EXPECT_EQ(describeResolution(Coordinator::handleRefreshFailure(claim, true, store, nullptr)),
              "none cleared");
    // The previous call emptied the store, so this one has nothing left to match and reports that
    // it cleared nothing.
    EXPECT_EQ(describeResolution(Coordinator::handleRefreshFailure(claim, true, store, nullptr)),
              "none kept");
    EXPECT_EQ(describePreparation(Coordinator::prepareRefresh(kA, "o1", store, nullptr)),
              "use none");

    CloudAuthSession withoutGeneration = kB;
    withoutGeneration.generation.reset();
    const auto installed = Coordinator::install(withoutGeneration, store, nullptr);
    EXPECT_TRUE(installed.generation);
    EXPECT_EQ(store.inner.load(), installed);
    // A conditional clear spares the other session that is stored. An unconditional one succeeds
    // even on the empty store two lines below.
    EXPECT_FALSE(Coordinator::clear(store, kA, nullptr));
    EXPECT_TRUE(Coordinator::clear(store, installed, nullptr));
    EXPECT_TRUE(Coordinator::clear(store, std::nullopt, nullptr));
    EXPECT_EQ(store.inner.load(), std::nullopt);
    // The fixture builds a coordination store for every test, but it creates its folder only when
    // locked, and nothing here locks it.
    EXPECT_FALSE(std::filesystem::exists(coordination.directoryURL()));
}

TEST_F(MacCloudAuthSessionCoordinatorTest,
       AnOriginalWithoutRefreshTokenIsUsedWithoutLockOrSecretStore) {
    const auto original = coordinatorSession("dev", std::nullopt);
    // A different session is stored on purpose: had the store been consulted, the answer would be
    // "use a1".
    putStored(kA);
    EXPECT_EQ(
        describePreparation(Coordinator::prepareRefresh(original, "o1", store, &coordination)),
        "use dev");
    EXPECT_EQ(store.loads, 0);
    EXPECT_FALSE(std::filesystem::exists(coordination.lockURL()));
}

TEST_F(MacCloudAuthSessionCoordinatorTest, InstallGivesAGenerationAndReturnsTheSessionAsStored) {
    CloudAuthSession fresh = kB;
    fresh.generation.reset();
    // The generation is assigned during the install, so the returned session is the one equal to
    // the stored record, and the one passed in is not. Callers have to go on with the returned
    // one.
    const auto installed = Coordinator::install(fresh, store, &coordination);
    ASSERT_TRUE(installed.generation);
    EXPECT_EQ(store.inner.load(), installed);
    EXPECT_EQ(Coordinator::load(store, &coordination), installed);
}

TEST_F(MacCloudAuthSessionCoordinatorTest, ErrorsOfEitherRecordReachTheCaller) {
    putStored(kA);
    // Signed in, so that the answer depends on the stored session and its error cannot be hidden
    // by a signed-out state.
    putState(State{.generation = 1, .status = Status::signedIn});
    store.failLoad = true;
    EXPECT_THROW(Coordinator::load(store, &coordination), std::runtime_error);
    EXPECT_THROW(Coordinator::prepareRefresh(kA, "o1", store, &coordination), std::runtime_error);
    store.failLoad = false;

    // The status is missing, so the file is readable JSON but no valid state. The next step makes
    // the read itself fail, which has to surface as a different error.
    test::writeFileForTest(coordination.stateURL(), "{\"generation\":1}");
    EXPECT_THROW(Coordinator::load(store, &coordination), DecodingError);
    files.failOperation(FileOperation::readFile, "cloud-auth-state.json");
    EXPECT_THROW(Coordinator::load(store, &coordination), std::system_error);
    EXPECT_EQ(store.inner.load(), kA);
}

TEST_F(MacCloudAuthSessionCoordinatorTest, PartialFailuresLeaveTheEffectsOfTheStepsBeforeThem) {
    const State before{.generation = 3, .status = Status::signedIn, .baseRefreshID = idOf("ra1")};

    // install: a failed save leaves the state file; a failed state write takes the secret out.
    putStored(kA);
    // Install saves the secret first and writes the state second. With the save failing, neither
    // record has changed yet.
    putState(before);
    store.failSave = true;
    EXPECT_THROW(Coordinator::install(kB, store, &coordination), std::runtime_error);
    EXPECT_EQ(stateFile(), before);
    EXPECT_EQ(store.inner.load(), kA);
    store.failSave = false;
    files.failOperation(FileOperation::writeAtomic);
    EXPECT_THROW(Coordinator::install(kB, store, &coordination), std::system_error);
    EXPECT_EQ(stateFile(), before);
    // B had already replaced A when the state write failed, so taking B out leaves nothing stored.
    // The earlier session is not brought back.
    EXPECT_EQ(store.inner.load(), std::nullopt);
    // ... even when taking it out fails too: the write error is what the caller sees.
    putStored(kA);
    store.failClear = true;
    EXPECT_THROW(Coordinator::install(kB, store, &coordination), std::system_error);
    // B is left behind while the state still has the base of A. The write error is reported, not
    // the later error from the clear.
    EXPECT_EQ(store.inner.load(), kB);
    store.failClear = false;
    // Needed before the next putState(), whose write would otherwise fail too.
    files.clearFailures();

    // clear: an unwritable state leaves the secret; a failed secret clear leaves the state saying
    // signed out, so the item left behind is no longer returned.
    putStored(kA);
    putState(before);
    files.failOperation(FileOperation::writeAtomic);
    EXPECT_THROW(Coordinator::clear(store, std::nullopt, &coordination), std::system_error);
    // Clear works in the opposite order, state first and secret second, so a failed state write
    // stops it before the secret is touched.
    EXPECT_EQ(store.inner.load(), kA);
    EXPECT_EQ(stateFile(), before);
    files.clearFailures();
    store.failClear = true;
    EXPECT_THROW(Coordinator::clear(store, std::nullopt, &coordination), std::runtime_error);
    // Generation 3 became 4 and the base is gone, although the call threw.
    EXPECT_EQ(stateFile(), (State{.generation = 4, .status = Status::signedOut}));
    EXPECT_EQ(store.inner.load(), kA);
    EXPECT_EQ(Coordinator::load(store, &coordination), std::nullopt);
    store.failClear = false;

    // completeRefresh: a failed save keeps the lease; a failed state write leaves the refreshed
    // session stored, and the next preparation sees it as a new base.
    putStored(kA);
    putState(leasedToO1());
    store.failSave = true;
    EXPECT_THROW(Coordinator::completeRefresh(claimOfA(), kA2, store, &coordination),
                 std::runtime_error);
    // The lease has to stay so that the claim still matches: the second completeRefresh() below
    // uses the same claim and gets as far as saving A2.
    EXPECT_EQ(stateFile(), leasedToO1());
    store.failSave = false;
    files.failOperation(FileOperation::writeAtomic);
    EXPECT_THROW(Coordinator::completeRefresh(claimOfA(), kA2, store, &coordination),
                 std::system_error);
    files.clearFailures();
    EXPECT_EQ(stateFile(), leasedToO1());
    EXPECT_EQ(store.inner.load(), kA2);
    // A2 is stored while the state still has the base of "ra1" and a live lease of o1. The changed
    // base lets o2 in at once, without waiting out that lease, with generation 5 instead of 4 and
    // a rotation id from "ra2".
    const auto next = Coordinator::prepareRefresh(kA2, "o2", store, &coordination);
    ASSERT_EQ(next.kind, Kind::refresh);
    EXPECT_EQ(next.claim->coordinationGeneration, 5u);
    EXPECT_EQ(next.claim->rotationID, idOf("ra2"));

    // A terminal failure whose secret clear fails still leaves the state signed out.
    putStored(kA);
    putState(leasedToO1());
    store.failClear = true;
    EXPECT_THROW(Coordinator::handleRefreshFailure(claimOfA(), true, store, &coordination),
                 std::runtime_error);
    // As in clear(), the state is written before the secret is removed, so the session left behind
    // is no longer handed out.
    EXPECT_EQ(stateFile(), (State{.generation = 5, .status = Status::signedOut}));
}

TEST_F(MacCloudAuthSessionCoordinatorTest,
       AnUndecodableStateIsSetAsideOnlyByTheOperationsThatOverwriteIt) {
    const std::string bad = R"({"generation":1,"status":"signedUp"})";
    // The suffix is the fixture's clock reading, which does not move in this test.
    const auto aside = coordination.stateURL().string() + ".corrupt-20270115T080000Z";
    putStored(kA);
    test::writeFileForTest(coordination.stateURL(), bad);

    EXPECT_THROW(Coordinator::load(store, &coordination), DecodingError);
    EXPECT_THROW(Coordinator::prepareRefresh(kA, "o1", store, &coordination), DecodingError);
    EXPECT_THROW(Coordinator::completeRefresh(claimOfA(), kA2, store, &coordination),
                 DecodingError);
    EXPECT_THROW(Coordinator::handleRefreshFailure(claimOfA(), true, store, &coordination),
                 DecodingError);
    // A clear that names a session has to compare before it may overwrite anything, so it fails
    // like the reading operations. Only the unconditional clear further down gets past a bad file.
    EXPECT_THROW(Coordinator::clear(store, kA, &coordination), DecodingError);
    EXPECT_EQ(store.inner.load(), kA);
    // None of the failed calls may have moved the bad file away.
    EXPECT_FALSE(std::filesystem::exists(aside));

    // Signing in again works, and the bad file is kept for a look.
    EXPECT_EQ(Coordinator::install(kB, store, &coordination), kB);
    EXPECT_EQ(test::readFileForTest(aside), bad);
    const auto state = stateFile();
    ASSERT_TRUE(state);
    EXPECT_EQ(state->status, Status::signedIn);
    // A random start, so no claim granted under the lost file can match.
    EXPECT_NE(state->generation, 1u);
    EXPECT_EQ(Coordinator::load(store, &coordination), kB);

    // Signing out works too; a second bad file in the same second is kept beside the first.
    test::writeFileForTest(coordination.stateURL(), "not json");
    // The clock still shows the same second, so the plain name is already taken by the first bad
    // file and "-2" is added. The first copy is not overwritten.
    EXPECT_TRUE(Coordinator::clear(store, std::nullopt, &coordination));
    EXPECT_EQ(test::readFileForTest(aside + "-2"), "not json");
    EXPECT_EQ(stateFile()->status, Status::signedOut);
    EXPECT_EQ(Coordinator::load(store, &coordination), std::nullopt);
}

TEST_F(MacCloudAuthSessionCoordinatorTest, TwoCopiesRefreshingOneSessionRefreshItOnce) {
    putStored(kA);
    // Creates the state file with generation 0, so both copies start from the same record.
    Coordinator::load(store, &coordination);

    const auto first = Coordinator::prepareRefresh(kA, "o1", store, &coordination);
    ASSERT_EQ(first.kind, Kind::refresh);
    EXPECT_EQ(Coordinator::prepareRefresh(kA, "o2", store, &coordination).kind, Kind::wait);
    // One second into a five-second lease, o2 still has to wait.
    clock.advance(1s);
    EXPECT_EQ(Coordinator::prepareRefresh(kA, "o2", store, &coordination).kind, Kind::wait);

    EXPECT_EQ(Coordinator::completeRefresh(*first.claim, kA2, store, &coordination), kA2);
    // The second copy still asks with the old session A. Since A2 is stored by now, it gets A2 to
    // use and does not spend the old refresh token again.
    EXPECT_EQ(Coordinator::prepareRefresh(kA, "o2", store, &coordination),
              MacCloudAuthRefreshPreparation::use(kA2));
}

TEST_F(MacCloudAuthSessionCoordinatorTest, ALapsedLeaseIsTakenOverWithTheSameRotationID) {
    putStored(kA);
    const auto first = Coordinator::prepareRefresh(kA, "o1", store, &coordination);
    ASSERT_EQ(first.kind, Kind::refresh);
    // The lease ends at five seconds. At four the second owner waits; at exactly five it has
    // lapsed.
    clock.advance(4s);
    EXPECT_EQ(Coordinator::prepareRefresh(kA, "o2", store, &coordination).kind, Kind::wait);
    clock.advance(1s);
    const auto second = Coordinator::prepareRefresh(kA, "o2", store, &coordination);
    ASSERT_EQ(second.kind, Kind::refresh);
    // Both claims agree in rotation id and generation, so the lease owner is what makes the first
    // one stale.
    EXPECT_EQ(second.claim->rotationID, first.claim->rotationID);
    EXPECT_EQ(second.claim->coordinationGeneration, first.claim->coordinationGeneration);

    // The first owner's late answer no longer matches and writes nothing.
    EXPECT_EQ(Coordinator::completeRefresh(*first.claim, kA2, store, &coordination), kA);
    EXPECT_EQ(describeResolution(
                  Coordinator::handleRefreshFailure(*first.claim, true, store, &coordination)),
              "a1 kept");
    EXPECT_EQ(Coordinator::completeRefresh(*second.claim, kA2, store, &coordination), kA2);
}

TEST_F(MacCloudAuthSessionCoordinatorTest,
       ARetryableFailureHandsTheSameRotationIDToTheNextAttempt) {
    putStored(kA);
    const auto first = Coordinator::prepareRefresh(kA, "o1", store, &coordination);
    ASSERT_EQ(first.kind, Kind::refresh);
    // Not a terminal failure, so A stays stored and is handed back.
    EXPECT_EQ(Coordinator::handleRefreshFailure(*first.claim, false, store, &coordination),
              (MacCloudAuthRefreshFailureResolution{kA, false}));
    // Another owner asks and the clock has not moved, so five seconds of the lease would be left
    // had the failure not released it.
    const auto retry = Coordinator::prepareRefresh(kA, "o3", store, &coordination);
    ASSERT_EQ(retry.kind, Kind::refresh) << "the failure released the lease";
    EXPECT_EQ(retry.claim->rotationID, first.claim->rotationID);
}

TEST_F(MacCloudAuthSessionCoordinatorTest, ASignOutElsewhereDuringARefreshWins) {
    putStored(kA);
    const auto first = Coordinator::prepareRefresh(kA, "o1", store, &coordination);
    ASSERT_EQ(first.kind, Kind::refresh);
    // The claim has generation 1; signing out moves the state to 2 and empties the store.
    EXPECT_TRUE(Coordinator::clear(store, std::nullopt, &coordination));
    // The tokens just obtained are dropped: saving them would undo the sign-out.
    EXPECT_EQ(Coordinator::completeRefresh(*first.claim, kA2, store, &coordination), std::nullopt);
    EXPECT_EQ(store.inner.load(), std::nullopt);
    // Even a terminal failure has nothing to clear here, so the answer is the default one: no
    // session, not cleared.
    EXPECT_EQ(Coordinator::handleRefreshFailure(*first.claim, true, store, &coordination),
              (MacCloudAuthRefreshFailureResolution{}));

    // A session put in by other means stays hidden until an install marks the state signed in.
    store.inner.save(kA);
    EXPECT_EQ(Coordinator::load(store, &coordination), std::nullopt);
    Coordinator::install(kB, store, &coordination);
    EXPECT_EQ(Coordinator::load(store, &coordination), kB);
}

} // namespace
} // namespace murla
