/*
 * Turns one captured selection into an authorised, recorded engine session and a plain summary of
 * it, and maps support levels, adapters and capture strategies to display texts. The engine is
 * driven in a fixed order: open the session, authorise the read, record the snapshot, with the
 * later steps using the id the first one gives. The bridge keeps no state of its own, so what must
 * last is held by the engine or handed back in the start record. The text functions are plain
 * switches, and the return after each switch answers for values outside the enumerators.
 */
#include "app/rewrite/EditorIntegrationBridge.hpp"

#include "base/Enum.hpp"

#include <chrono>

namespace murla {

// Uses the enums' raw values, not the display names, and leaves out the session id and the
// target's identity.
std::string EditorIntegrationSessionStart::activitySummary() const {
    return "adapter=" + std::string(rawValue(adapterID)) +
           " support=" + std::string(rawValue(supportLevel)) +
           " capture=" + std::string(rawValue(captureStrategy));
}

EditorIntegrationSessionStart
EditorIntegrationBridge::begin(EditorIntegrationEngine& engine,
                               const SelectionReader::CapturedSelection& captured,
                               bool accessibilityTrusted, Timestamp now) {
    // Built from the default catalog on every call, so the router brings nothing over from an
    // earlier session.
    const EditorAdapterRouter router{BuiltInAdapterCatalog(BuiltInAdapterCatalog::defaults())};
    const EditSession session =
        engine.beginSession(captured.integrationTarget, captured.integrationCapability, router, now,
                            kSessionTimeToLiveSeconds);
    // Must come before the snapshot is recorded: when the engine refuses by throwing, nothing
    // below runs, so no capture is recorded and no start record is returned.
    engine.authorizePayloadRead(session.id, accessibilityTrusted, /*sensitiveSurfaceDenied=*/false,
                                /*secureInput=*/false, /*hasMarkedText=*/false,
                                /*appDenied=*/false, now);
    // The cast is needed because a duration counted in double does not convert implicitly to a
    // clock's integer ticks. Using the same `now` and the same 120 seconds as the session makes
    // both end together: begun at 10:00:00, the snapshot expires at 10:02:00.
    const auto expiresAt = now + std::chrono::duration_cast<Timestamp::duration>(
                                     std::chrono::duration<double>(kSessionTimeToLiveSeconds));
    // The session id ties the snapshot to the session just authorised. Direction and geometry are
    // given their "not known" values, while the strategies and the support level come straight
    // from the capture.
    const SelectionSnapshot snapshot(session.id, captured.integrationTarget, captured.text,
                                     captured.integrationDocument, captured.integrationAnchor,
                                     captured.integrationCaptureStrategy,
                                     captured.integrationMutationStrategies,
                                     captured.integrationSupportLevel, SelectionDirection::unknown,
                                     /*geometryAvailable=*/false, std::nullopt, now, expiresAt);
    engine.recordCapture(snapshot, now);

    EditorIntegrationSessionStart start;
    start.sessionID = session.id;
    start.supportLevel = captured.integrationSupportLevel;
    // The adapter is the one the session was given, whereas the support level and strategies
    // around it are the capture's own.
    start.adapterID = session.adapterID;
    start.captureStrategy = captured.integrationCaptureStrategy;
    start.mutationStrategy = publishedMutationStrategy(captured.integrationMutationStrategies);
    start.targetBundleIdentifier = captured.integrationTarget.process.bundleIdentifier.str();
    start.targetAppVersion = captured.integrationTarget.process.appVersion.str();
    start.targetSurfaceCategory = captured.integrationTarget.surface.surfaceCategory.str();
    return start;
}

// The order of the list decides, since the first entry other than copyOnly wins: a list of
// copyOnly then another strategy gives that other one. An empty list, or one holding nothing but
// copyOnly, falls through to copyOnly.
MutationStrategyID EditorIntegrationBridge::publishedMutationStrategy(
    const std::vector<MutationStrategyID>& strategies) {
    for (const MutationStrategyID strategy : strategies) {
        if (strategy != MutationStrategyID::copyOnly) {
            return strategy;
        }
    }
    return MutationStrategyID::copyOnly;
}

// These are whole sentences; supportShortTitle in the Advanced pane gives the short titles of the
// same levels, so a new level needs a text in both places.
std::string EditorIntegrationBridge::supportStatusMessage(IntegrationSupportLevel level) {
    switch (level) {
    case IntegrationSupportLevel::fullFormatting:
        return "Full formatting \u00B7 selection verified before processing.";
    case IntegrationSupportLevel::plainText:
        return "Plain text \u00B7 automatic Apply will be verified.";
    case IntegrationSupportLevel::captureOnly:
        return "Capture only \u00B7 Murla will not change this surface automatically.";
    case IntegrationSupportLevel::copyOnly:
        return "Copy only \u00B7 this surface cannot be mutated safely.";
    case IntegrationSupportLevel::blocked:
        return "Blocked \u00B7 Murla will not read or change this sensitive surface.";
    case IntegrationSupportLevel::temporarilyUnavailable:
        return "Temporarily unavailable \u00B7 automatic Apply is disabled for this surface.";
    case IntegrationSupportLevel::unsupported:
        return "Unsupported \u00B7 use Copy and paste manually.";
    }
    return "Unsupported \u00B7 use Copy and paste manually.";
}

std::string EditorIntegrationBridge::adapterDisplayName(AdapterID adapter) {
    switch (adapter) {
    // The generic adapter drives any toolkit that exposes its text fields to accessibility.
    case AdapterID::genericAppKit:
        return "Native toolkit";
    case AdapterID::chromium:
        return "Chromium";
    case AdapterID::electron:
        return "Electron";
    case AdapterID::webKit:
        return "WebKit";
    case AdapterID::gecko:
        return "Gecko";
    case AdapterID::office:
        return "Office shared text";
    case AdapterID::iWork:
        return "iWork shared text";
    case AdapterID::codeEditor:
        return "Code editor";
    case AdapterID::captureOnly:
        return "Safe fallback";
    }
    return "Safe fallback";
}

// A missing strategy and a value outside the enumerators read the same, so callers need not test
// the optional first.
std::string EditorIntegrationBridge::captureStrategyDisplayName(
    const std::optional<CaptureStrategyID>& strategy) {
    if (!strategy) {
        return "Not available";
    }
    switch (*strategy) {
    case CaptureStrategyID::publicAXRange:
        return "Accessibility selection range";
    case CaptureStrategyID::textMarkerRange:
        return "Verified text markers";
    case CaptureStrategyID::sharedTextRange:
        return "Shared multi-page text";
    case CaptureStrategyID::transactionalClipboard:
        return "Maximum Compatibility";
    case CaptureStrategyID::macOSService:
        return "System service";
    }
    return "Not available";
}

} // namespace murla
