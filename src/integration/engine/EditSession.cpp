/*
 * Decides how long sessions and snapshots stay usable, and fingerprints captured text. A session
 * tolerates a change of focused element, while a snapshot demands an equal target.
 */
#include "integration/engine/EditSession.hpp"

#include "base/Crypto.hpp"

#include <utility>

namespace murla {

bool EditSession::isValid(Timestamp now, const std::optional<TargetContext>& other) const {
    if (!(now < expiresAt)) {
        return false;
    }
    // Without a target to compare, the expiry time alone decides.
    return !other || target.sameSurfaceAs(*other);
}

// The computed fingerprint reads the members, because the target and text parameters have already
// been moved from. This relies on sessionID, target and originalText being declared before
// localContentFingerprint, as members are initialised in declaration order.
SelectionSnapshot::SelectionSnapshot(Uuid session, TargetContext capturedTarget, std::string text,
                                     RichSelectionDocument capturedDocument,
                                     SelectionAnchor capturedAnchor, CaptureStrategyID strategy,
                                     std::vector<MutationStrategyID> mutations,
                                     IntegrationSupportLevel level, SelectionDirection direction,
                                     bool geometry, std::optional<std::string> givenFingerprint,
                                     Timestamp captured, Timestamp expires)
    : sessionID(session), target(std::move(capturedTarget)), originalText(std::move(text)),
      document(std::move(capturedDocument)), anchor(std::move(capturedAnchor)),
      captureStrategy(strategy), allowedMutationStrategies(std::move(mutations)),
      supportLevel(level), selectionDirection(direction), geometryAvailable(geometry),
      localContentFingerprint(givenFingerprint ? std::move(*givenFingerprint)
                                               : fingerprint(sessionID, target, originalText)),
      capturedAt(captured), expiresAt(expires) {}

bool SelectionSnapshot::isValid(Timestamp now, const TargetContext& other) const {
    return now < expiresAt && target == other;
}

std::string SelectionSnapshot::fingerprint(const Uuid& sessionID, const TargetContext& target,
                                           std::string_view text) {
    // The order of the parts and the separators belong to the result: changing either changes the
    // fingerprints, and they no longer match those already recorded.
    std::string material = sessionID.string();
    material += '|';
    material += target.process.launchToken.view();
    material += '|';
    material += target.surface.cacheToken();
    material += '|';
    material += text;
    return crypto::sha256Hex(material);
}

} // namespace murla
