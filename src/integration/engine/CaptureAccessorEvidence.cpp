/*
 * Ties an opaque text marker to the session it came from, and allows one attempt per launch token
 * to switch on manual accessibility.
 */
#include "integration/engine/CaptureAccessorEvidence.hpp"

namespace murla {

OpaqueMarkerLease::OpaqueMarkerLease(const EditSession& session)
    : sessionID(session.id), process(session.target.process),
      surfaceToken(session.target.surface.cacheToken()), expiresAt(session.expiresAt) {}

bool OpaqueMarkerLease::isValid(const EditSession& session, Timestamp now) const {
    return now < expiresAt && session.id == sessionID && session.target.process == process &&
           session.target.surface.cacheToken() == surfaceToken;
}

ManualAccessibilityProbeResult ElectronAccessibilityEnablement::decision(
    const ProcessIdentity& process, bool hasUsableAccessibilityTree, bool manualAttributeSettable) {
    if (hasUsableAccessibilityTree) {
        return ManualAccessibilityProbeResult::notNeeded;
    }
    if (!manualAttributeSettable) {
        return ManualAccessibilityProbeResult::unsupported;
    }
    // Inserting both tests and records the launch: the first call succeeds, later ones find the
    // token present. The earlier returns record nothing, so such a launch keeps its attempt.
    return attempted_.insert(process.launchToken.str()).second
               ? ManualAccessibilityProbeResult::enabledAndReprobe
               : ManualAccessibilityProbeResult::alreadyAttempted;
}

} // namespace murla
