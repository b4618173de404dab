/*
 * Keeps two records in step: the session in the secret store and the state file that says whether
 * it counts. A refresh starts with prepareRefresh, which may grant a claim backed by a lease; the
 * claim then goes to completeRefresh or handleRefreshFailure, which act on it only if it still
 * matches both records. Installing saves the session before the state, whereas signing out writes
 * the state before removing the session, so that a step failing halfway does not leave a removed
 * session looking valid. A null coordination pointer selects the variant that uses the session
 * store alone.
 */
#include "app/account/MacCloudAuthSessionCoordinator.hpp"

#include "base/Crypto.hpp"
#include "base/Json.hpp"
#include "core/vocabulary/CloudAuthRefreshRotationID.hpp"

#include <cstring>

namespace murla {

namespace {

using Status = MacCloudAuthCoordinationStatus;
using State = MacCloudAuthCoordinationState;

// A lease expiry written by any copy lies at most the lease plus the whole-second truncation of
// the file's dates after that copy's now. One further out can only come from a wall clock set
// back since it was written; honouring it would make every copy wait until the clock catches up.
constexpr auto kLongestPlausibleLease =
    MacCloudAuthSessionCoordinator::kLeaseDuration + std::chrono::seconds(1);

// None when the session has no refresh token; prepareRefresh checks for the token before it
// dereferences the result.
std::optional<std::string> stableIDOf(const CloudAuthSession& session) {
    if (!session.refreshToken) {
        return std::nullopt;
    }
    return CloudAuthRefreshRotationID::stableID(session.refreshToken->str());
}

State freshState(Status status, std::uint64_t generation = 0) {
    State state;
    state.generation = generation;
    state.status = status;
    return state;
}

std::uint64_t randomGeneration() {
    const Bytes bytes = crypto::randomBytes(sizeof(std::uint64_t));
    std::uint64_t value = 0;
    std::memcpy(&value, bytes.data(), sizeof value);
    return value;
}

// The state, or a fresh one when the file is missing. For the operations that overwrite the whole
// state anyway (an install, an unconditional clear) an undecodable file is set aside instead of
// failing: left in place it would make every operation fail, sign-in included, for good. The
// fresh generation is random so that no claim granted under the lost file can match it.
State readStateOrFresh(const MacCloudAuthCoordinationStore& coordination, Status freshStatus,
                       bool setAsideUndecodable) {
    // A missing file gives generation 0 and the caller's status. Just decoding errors can lead to
    // a fresh state; a failure to read the file passes through, so a state that may be intact is
    // not overwritten.
    try {
        if (auto state = coordination.readState()) {
            return *state;
        }
    } catch (const DecodingError&) {
        if (!setAsideUndecodable) {
            throw;
        }
        coordination.moveStateAside();
        return freshState(freshStatus, randomGeneration());
    }
    return freshState(freshStatus);
}

// With now at 100 s, an expiry of 105 or 106 is live, 100 has run out, and 107 is beyond the
// plausible 6 seconds and counts as free.
bool leaseIsLive(const State& state, Timestamp now) {
    return state.leaseExpiry && *state.leaseExpiry > now &&
           *state.leaseExpiry <= now + kLongestPlausibleLease;
}

// A claim holds only while nothing it was granted on has changed: an install or clear alters the
// generation, a takeover alters the owner, and a replaced session alters the credential. The
// expiry is deliberately not tested, so a refresh that outlasts its 5 seconds still counts if
// nobody else took the lease.
bool claimMatches(const MacCloudAuthRefreshClaim& claim, const State& state,
                  const std::optional<CloudAuthSession>& stored) {
    return claim.coordinationGeneration && *claim.coordinationGeneration == state.generation &&
           state.rotationID && *state.rotationID == claim.rotationID &&
           state.leaseOwner == claim.leaseOwner && stored &&
           stored->hasSamePersistedCredential(claim.session);
}

} // namespace

std::optional<CloudAuthSession>
MacCloudAuthSessionCoordinator::load(CloudAuthSessionStore& store,
                                     const MacCloudAuthCoordinationStore* coordination) {
    if (!coordination) {
        return store.load();
    }
    return coordination->withExclusiveLock([&]() -> std::optional<CloudAuthSession> {
        auto stored = store.load();
        // The state outranks the secret store: an item left behind when its removal failed after
        // sign-out is not returned. A signed-in state without an item yields none too.
        if (auto state = coordination->readState()) {
            if (state->status == Status::signedOut) {
                return std::nullopt;
            }
            return stored;
        }
        if (!stored) {
            return std::nullopt;
        }
        // A session without a state file is adopted as signed in at generation 0. Recording its
        // token id now lets the next prepareRefresh recognise it without raising the generation.
        State state = freshState(Status::signedIn);
        state.baseRefreshID = stableIDOf(*stored);
        coordination->writeState(state);
        return stored;
    });
}

CloudAuthSession
MacCloudAuthSessionCoordinator::install(CloudAuthSession session, CloudAuthSessionStore& store,
                                        const MacCloudAuthCoordinationStore* coordination) {
    // This is the session's own identifier, separate from the numeric generation in the state
    // file.
    if (!session.generation) {
        session.generation = Uuid::random();
    }
    if (!coordination) {
        store.save(session);
        return session;
    }
    return coordination->withExclusiveLock([&] {
        State state = readStateOrFresh(*coordination, Status::signedIn, true);
        // Invalidates claims granted earlier: one granted at generation 4 no longer matches once
        // the state says 5, so a late refresh cannot overwrite the new sign-in. Unsigned
        // arithmetic wraps from the maximum to 0.
        state.generation += 1;
        state.status = Status::signedIn;
        state.leaseOwner.reset();
        state.leaseExpiry.reset();
        state.rotationID.reset();
        state.baseRefreshID = stableIDOf(session);
        // If this save throws, the state file has not been touched and still describes the
        // previous situation.
        store.save(session);
        try {
            coordination->writeState(state);
        } catch (...) {
            // Without its state the saved session would be returned to nobody, or to the wrong
            // generation: take it back out.
            try {
                store.clear();
            } catch (...) {
            }
            // Rethrows the state write's error; a failure of the clean-up above was swallowed so
            // that it cannot replace the real cause.
            throw;
        }
        return session;
    });
}

bool MacCloudAuthSessionCoordinator::clear(CloudAuthSessionStore& store,
                                           const std::optional<CloudAuthSession>& ifMatches,
                                           const MacCloudAuthCoordinationStore* coordination) {
    // Dereferences ifMatches, so it may be called only after checking that one was given.
    const auto storedMatches = [&] {
        const auto stored = store.load();
        return stored && stored->hasSamePersistedCredential(*ifMatches);
    };
    if (!coordination) {
        if (ifMatches && !storedMatches()) {
            return false;
        }
        store.clear();
        return true;
    }
    return coordination->withExclusiveLock([&] {
        // The comparison happens under the same lock as the removal, so another copy using the
        // lock cannot install a new session between the two.
        if (ifMatches && !storedMatches()) {
            return false;
        }
        State state = readStateOrFresh(*coordination, Status::signedOut, !ifMatches.has_value());
        state.generation += 1;
        state.status = Status::signedOut;
        state.leaseOwner.reset();
        state.leaseExpiry.reset();
        state.rotationID.reset();
        state.baseRefreshID.reset();
        // State first: if this write fails, the session is still there and still signed in. If the
        // removal after it fails, the signed-out state already hides the item from load.
        coordination->writeState(state);
        store.clear();
        return true;
    });
}

// Decides between use, wait and refresh. Say the state has no token id and generation 0: the id of
// the stored token differs from none, so the generation becomes 1, the rotation id is set to the
// token's id, and the lease goes to this owner for 5 seconds. A second owner asking 2 seconds
// later gets wait; after the first completes, the stored credential differs from its original and
// it gets use with the new session.
MacCloudAuthRefreshPreparation MacCloudAuthSessionCoordinator::prepareRefresh(
    const CloudAuthSession& original, const std::string& owner, CloudAuthSessionStore& store,
    const MacCloudAuthCoordinationStore* coordination) {
    using Preparation = MacCloudAuthRefreshPreparation;
    if (!original.refreshToken) {
        return Preparation::use(original);
    }
    if (!coordination) {
        auto stored = store.load();
        if (!stored) {
            return Preparation::use(std::nullopt);
        }
        // A different credential means the session was already refreshed or replaced, so the
        // caller continues with that one instead of spending its old token.
        if (!stored->hasSamePersistedCredential(original)) {
            return Preparation::use(std::move(stored));
        }
        // With no state file to remember a rotation id, the token's own id serves, so retries with
        // the same token send the same value.
        const std::string stableID = *stableIDOf(original);
        return Preparation::refresh(MacCloudAuthRefreshClaim{
            .session = std::move(*stored),
            .refreshToken = original.refreshToken->str(),
            .coordinationGeneration = std::nullopt,
            .rotationID = stableID,
            .leaseOwner = std::nullopt,
            .baseRefreshID = stableID,
        });
    }
    return coordination->withExclusiveLock([&]() -> Preparation {
        auto stored = store.load();
        if (!stored) {
            return Preparation::use(std::nullopt);
        }
        // Leasing builds on the existing state, so an undecodable file is reported rather than
        // replaced.
        State state = readStateOrFresh(*coordination, Status::signedIn, false);
        if (state.status == Status::signedOut) {
            return Preparation::use(std::nullopt);
        }
        if (!stored->hasSamePersistedCredential(original) || !stored->refreshToken) {
            return Preparation::use(std::move(stored));
        }
        const std::string baseID = *stableIDOf(*stored);
        if (state.baseRefreshID != baseID) {
            // The stored session rests on a refresh token this file has not seen: a new identity
            // for leases and rotation.
            state.generation += 1;
            state.baseRefreshID = baseID;
            state.rotationID.reset();
            state.leaseOwner.reset();
            state.leaseExpiry.reset();
        }
        const Timestamp now = coordination->clock().now();
        // The same owner is let through and has its lease renewed. Returning wait without writing
        // loses nothing, because a changed token id above would have reset the expiry and the
        // lease could not be live.
        if (leaseIsLive(state, now) && state.leaseOwner != owner) {
            return Preparation::wait();
        }
        // An id kept from an earlier retryable failure is reused; a new one is set only when none
        // is present.
        if (!state.rotationID) {
            state.rotationID = baseID;
        }
        state.leaseOwner = owner;
        state.leaseExpiry = now + kLeaseDuration;
        // The lease is on disk before the claim is handed out; if the write fails, the caller gets
        // the error and no claim.
        coordination->writeState(state);
        return Preparation::refresh(MacCloudAuthRefreshClaim{
            .session = *stored,
            .refreshToken = stored->refreshToken->str(),
            .coordinationGeneration = state.generation,
            .rotationID = *state.rotationID,
            .leaseOwner = state.leaseOwner,
            .baseRefreshID = baseID,
        });
    });
}

// Stores the refreshed session only if the claim still holds. After a sign-out the result is
// dropped and none is returned; after a takeover or a new sign-in the caller gets the session now
// stored, not the one it just fetched.
std::optional<CloudAuthSession> MacCloudAuthSessionCoordinator::completeRefresh(
    const MacCloudAuthRefreshClaim& claim, const CloudAuthSession& refreshed,
    CloudAuthSessionStore& store, const MacCloudAuthCoordinationStore* coordination) {
    if (!coordination) {
        const auto stored = store.load();
        if (stored && stored->hasSamePersistedCredential(claim.session)) {
            store.save(refreshed);
            return refreshed;
        }
        return store.load();
    }
    return coordination->withExclusiveLock([&]() -> std::optional<CloudAuthSession> {
        auto state = coordination->readState();
        if (!state || state->status == Status::signedOut) {
            return std::nullopt;
        }
        auto stored = store.load();
        if (!claimMatches(claim, *state, stored)) {
            return stored;
        }
        store.save(refreshed);
        state->rotationID.reset();
        state->leaseOwner.reset();
        state->leaseExpiry.reset();
        // The recorded id has to follow the new token, or the next prepareRefresh would take the
        // session for an unknown one and raise the generation. That same check recovers the state
        // if the write below fails after the save.
        state->baseRefreshID = stableIDOf(refreshed);
        coordination->writeState(*state);
        return refreshed;
    });
}

// A non-terminal failure keeps the session and frees the lease; a terminal one signs out every
// copy, but only while the claim still matches.
MacCloudAuthRefreshFailureResolution MacCloudAuthSessionCoordinator::handleRefreshFailure(
    const MacCloudAuthRefreshClaim& claim, bool terminal, CloudAuthSessionStore& store,
    const MacCloudAuthCoordinationStore* coordination) {
    using Resolution = MacCloudAuthRefreshFailureResolution;
    if (!coordination) {
        auto stored = store.load();
        if (!stored) {
            return Resolution{};
        }
        if (terminal && stored->hasSamePersistedCredential(claim.session)) {
            store.clear();
            return Resolution{std::nullopt, true};
        }
        return Resolution{std::move(stored), false};
    }
    return coordination->withExclusiveLock([&]() -> Resolution {
        auto stored = store.load();
        auto state = coordination->readState();
        if (!state || state->status == Status::signedOut) {
            return Resolution{};
        }
        // A late failure for an outdated claim must not remove a session that another copy has
        // refreshed or installed since.
        if (!claimMatches(claim, *state, stored)) {
            return Resolution{std::move(stored), false};
        }
        // Giving up the lease lets another owner try at once instead of waiting for it to expire.
        state->leaseOwner.reset();
        state->leaseExpiry.reset();
        if (!terminal) {
            coordination->writeState(*state);
            return Resolution{std::move(stored), false};
        }
        state->generation += 1;
        state->status = Status::signedOut;
        state->rotationID.reset();
        state->baseRefreshID.reset();
        // Same order as in clear: the signed-out state is in place before the item is removed.
        coordination->writeState(*state);
        store.clear();
        return Resolution{std::nullopt, true};
    });
}

} // namespace murla
