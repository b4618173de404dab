/*
 * Supplies the engine tests with one fixed application, surface, target and instant, so that a
 * test states only what it changes. The functions build on each other, from process and surface to
 * the target context, and snapshotFor adds a full snapshot for a given session. Each call returns
 * a fresh value, so changing a copy does not affect other tests.
 */
#pragma once

#include "integration/engine/EditSession.hpp"

#include <chrono>
#include <string>

namespace murla::test {

inline ProcessIdentity processIdentity() {
    return {4242, "launch-1", "org.example.Editor", "3.1", "Linux 6.1"};
}

inline SurfaceSignature surfaceSignature() {
    return {"AXTextArea", std::nullopt, {"AXScrollArea", "AXWindow"}, "document_body", "body"};
}

inline TargetContext targetContext() {
    return {processIdentity(), surfaceSignature(), "window-7", "element-3"};
}

// A fixed instant, so that tests never read the clock.
inline Timestamp fixedNow() {
    return Timestamp(std::chrono::seconds(1'800'000'000));
}

// Everything not passed in is fixed, including the range {0, 5}, which does not follow the length
// of the text. No digest is given, so the snapshot computes its own fingerprint. The expiry is
// capturedAt + lifetime, so 60 s gives an expiry one minute after capture.
inline SelectionSnapshot snapshotFor(const Uuid& sessionID, const TargetContext& target,
                                     std::string text, IntegrationSupportLevel level,
                                     Timestamp capturedAt, std::chrono::seconds lifetime) {
    return SelectionSnapshot(
        sessionID, target, text, RichSelectionDocument::plainText(text),
        SelectionAnchor{SelectionAnchor::PublicRange{{0, 5}}}, CaptureStrategyID::publicAXRange,
        {MutationStrategyID::selectedTextAttribute}, level, SelectionDirection::forward, true,
        std::nullopt, capturedAt, capturedAt + lifetime);
}

} // namespace murla::test
