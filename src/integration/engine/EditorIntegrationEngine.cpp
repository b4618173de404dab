#include "integration/engine/EditorIntegrationEngine.hpp"

#include <chrono>
#include <cmath>

namespace murla {

namespace {

using Code = IntegrationDiagnosticCode;
using Level = IntegrationSupportLevel;

} // namespace

void EditorIntegrationEngine::clearSession() {
    activeSession_.reset();
    activeSnapshot_.reset();
    observerCount_ = 0;
}

EditSession EditorIntegrationEngine::beginSession(const TargetContext& target,
                                                  const CapabilityProfile& capability,
                                                  const EditorAdapterRouter& router, Timestamp now,
                                                  double ttlSeconds) {
    // Routing reads only the catalogue, so it runs before the lock is taken.
    const AdapterRoutingDecision decision = router.route(target.process, capability);
    // Written so that NaN also lands on the one-second floor.
    const double ttl = !(ttlSeconds >= 1) ? 1.0 : ttlSeconds;
    const auto lifetime = std::chrono::duration_cast<Timestamp::duration>(
        std::chrono::duration<double>(std::min(ttl, 1e9)));

    EditSession session{Uuid::random(), target, decision.adapter.id, capability,  now,
                        now + lifetime, false,  std::nullopt,        std::nullopt};
    const std::lock_guard lock(mutex_);
    clearSession();
    activeSession_ = session;
    capabilityCache_.insert_or_assign(
        CapabilityCacheKey(target.process, target.surface, decision.adapter.id), capability);
    return session;
}

void EditorIntegrationEngine::authorizePayloadRead(const Uuid& sessionID, bool accessibilityTrusted,
                                                   bool sensitiveSurfaceDenied, bool secureInput,
                                                   bool hasMarkedText, bool appDenied,
                                                   Timestamp now) {
    const std::lock_guard lock(mutex_);
    if (!matches(sessionID)) {
        throw IntegrationFailure(Code::targetUnavailable, Level::blocked);
    }
    if (!(now < activeSession_->expiresAt)) {
        clearSession();
        throw IntegrationFailure(Code::sessionExpired, Level::temporarilyUnavailable);
    }
    const struct {
        bool refuses;
        Code code;
    } checks[]{
        {!accessibilityTrusted, Code::accessibilityUnavailable},
        {sensitiveSurfaceDenied, Code::sensitiveSurface},
        {secureInput, Code::secureInput},
        {hasMarkedText, Code::imeComposition},
        {appDenied, Code::deniedApplication},
    };
    for (const auto& check : checks) {
        if (check.refuses) {
            throw IntegrationFailure(check.code, Level::blocked);
        }
    }
    activeSession_->payloadReadAuthorized = true;
}

void EditorIntegrationEngine::recordCapture(const SelectionSnapshot& snapshot, Timestamp now) {
    const std::lock_guard lock(mutex_);
    if (!matches(snapshot.sessionID)) {
        throw IntegrationFailure(Code::targetUnavailable, Level::blocked);
    }
    if (!activeSession_->payloadReadAuthorized) {
        throw IntegrationFailure(Code::sensitiveSurface, Level::blocked);
    }
    // The snapshot is tested against its own target, which leaves its expiry; whether that
    // target is still the session's surface is the session's test.
    if (activeSession_->isValid(now, snapshot.target) && snapshot.isValid(now, snapshot.target)) {
        activeSession_->captureStrategy = snapshot.captureStrategy;
        activeSnapshot_ = snapshot;
        return;
    }
    clearSession();
    throw IntegrationFailure(Code::sessionExpired, Level::temporarilyUnavailable);
}

SelectionSnapshot EditorIntegrationEngine::snapshotForApply(const Uuid& sessionID,
                                                            const TargetContext& target,
                                                            Timestamp now) const {
    const std::lock_guard lock(mutex_);
    if (!matches(sessionID) || !activeSession_->isValid(now, target) || !activeSnapshot_ ||
        activeSnapshot_->sessionID != sessionID || !activeSnapshot_->isValid(now, target)) {
        throw IntegrationFailure(Code::selectionChanged, Level::copyOnly);
    }
    if (!allowsAutomaticApply(activeSnapshot_->supportLevel)) {
        throw IntegrationFailure(Code::mutationNotVerifiable, activeSnapshot_->supportLevel);
    }
    return *activeSnapshot_;
}

void EditorIntegrationEngine::claimTransaction(const Uuid& transactionID, const Uuid& sessionID) {
    const std::lock_guard lock(mutex_);
    if (!matches(sessionID)) {
        throw IntegrationFailure(Code::targetUnavailable, Level::copyOnly);
    }
    if (!completedTransactionIDs_.insert(transactionID).second) {
        throw IntegrationFailure(Code::selectionChanged, Level::copyOnly);
    }
}

void EditorIntegrationEngine::startShortLivedObserver(const Uuid& sessionID) {
    const std::lock_guard lock(mutex_);
    if (!matches(sessionID)) {
        throw IntegrationFailure(Code::targetUnavailable, Level::blocked);
    }
    ++observerCount_;
}

void EditorIntegrationEngine::stopShortLivedObserver(const Uuid& sessionID) {
    const std::lock_guard lock(mutex_);
    if (matches(sessionID) && observerCount_ > 0) {
        --observerCount_;
    }
}

std::int64_t EditorIntegrationEngine::activeObserverCount() const {
    const std::lock_guard lock(mutex_);
    return observerCount_;
}

std::optional<CapabilityProfile>
EditorIntegrationEngine::cachedCapability(const CapabilityCacheKey& key) const {
    const std::lock_guard lock(mutex_);
    const auto it = capabilityCache_.find(key);
    if (it == capabilityCache_.end()) {
        return std::nullopt;
    }
    return it->second;
}

void EditorIntegrationEngine::invalidateCapabilities(const std::optional<Text>& bundleIdentifier) {
    const std::lock_guard lock(mutex_);
    if (!bundleIdentifier) {
        capabilityCache_.clear();
        return;
    }
    std::erase_if(capabilityCache_, [&](const auto& entry) {
        return entry.first.bundleIdentifier == *bundleIdentifier;
    });
}

void EditorIntegrationEngine::cancelSession(const Uuid& sessionID) {
    const std::lock_guard lock(mutex_);
    if (matches(sessionID)) {
        clearSession();
    }
}

void EditorIntegrationEngine::finishSession(const Uuid& sessionID) {
    cancelSession(sessionID);
}

std::optional<EditSession> EditorIntegrationEngine::activeSession() const {
    const std::lock_guard lock(mutex_);
    return activeSession_;
}

} // namespace murla
