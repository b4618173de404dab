#pragma once

#include "base/Dates.hpp"
#include "base/Uuid.hpp"
#include "integration/engine/CapabilityProfile.hpp"
#include "integration/engine/EditSession.hpp"
#include "integration/engine/EditorAdapterRouter.hpp"
#include "integration/engine/IntegrationFailure.hpp"

#include <cstdint>
#include <mutex>
#include <optional>
#include <set>
#include <unordered_map>

namespace murla {

// The gate between reading a selection in another application and changing it later. It keeps
// at most one session and one snapshot: a session is opened for a target, the read is authorised
// against the privacy conditions of the moment, the capture is recorded under the session, and
// only an unexpired snapshot whose level allows automatic apply is handed out for an apply.
//
// Each operation runs under one lock and never waits on anything else, so every operation is
// atomic and callable from any thread. Time is always the caller's `now`: the engine reads no
// clock, and expiry is only noticed by the operations that test it. Refusals throw
// IntegrationFailure.
class EditorIntegrationEngine {
public:
    EditorIntegrationEngine() = default;
    EditorIntegrationEngine(const EditorIntegrationEngine&) = delete;
    EditorIntegrationEngine& operator=(const EditorIntegrationEngine&) = delete;

    // Drops any open session, routes the target and opens a new session. A time to live below
    // one second (or not a number) counts as one second.
    EditSession beginSession(const TargetContext& target, const CapabilityProfile& capability,
                             const EditorAdapterRouter& router, Timestamp now, double ttlSeconds);

    void authorizePayloadRead(const Uuid& sessionID, bool accessibilityTrusted,
                              bool sensitiveSurfaceDenied, bool secureInput, bool hasMarkedText,
                              bool appDenied, Timestamp now);

    void recordCapture(const SelectionSnapshot& snapshot, Timestamp now);

    // The recorded snapshot, when it still belongs to this session and target and its level
    // allows an automatic apply. Changes nothing, not even on expiry.
    SelectionSnapshot snapshotForApply(const Uuid& sessionID, const TargetContext& target,
                                       Timestamp now) const;

    // Each transaction id can be claimed once for the life of the engine.
    void claimTransaction(const Uuid& transactionID, const Uuid& sessionID);

    void startShortLivedObserver(const Uuid& sessionID);
    void stopShortLivedObserver(const Uuid& sessionID);
    std::int64_t activeObserverCount() const;

    std::optional<CapabilityProfile> cachedCapability(const CapabilityCacheKey& key) const;
    // Without a bundle identifier the whole cache goes; with one, the entries of exactly that
    // identifier (letter case included).
    void invalidateCapabilities(const std::optional<Text>& bundleIdentifier);

    void cancelSession(const Uuid& sessionID);
    void finishSession(const Uuid& sessionID);

    // The open session, for callers that show or test it.
    std::optional<EditSession> activeSession() const;

private:
    bool matches(const Uuid& sessionID) const {
        return activeSession_ && activeSession_->id == sessionID;
    }
    void clearSession();

    mutable std::mutex mutex_;
    std::optional<EditSession> activeSession_;
    std::optional<SelectionSnapshot> activeSnapshot_;
    std::unordered_map<CapabilityCacheKey, CapabilityProfile> capabilityCache_;
    std::set<Uuid> completedTransactionIDs_;
    std::int64_t observerCount_ = 0;
};

} // namespace murla
