/*
 * Turns account, version and readiness values into the texts, symbols and tints that the pane
 * shows. Each function works from its arguments alone and keeps nothing between calls. In the
 * status rows one yes/no answer picks symbol and tint together, so the two cannot disagree.
 */
#include "app/settings/GeneralPaneState.hpp"

namespace murla::general_pane {

std::string appVersion(const std::optional<std::string>& shortVersion,
                       const std::optional<std::string>& build) {
    // A build equal to the short version is dropped: "1.4" with "1.4" gives "1.4", while "1.4"
    // with "52" gives "1.4 (52)".
    if (shortVersion) {
        if (build && *build != *shortVersion) {
            return *shortVersion + " (" + *build + ")";
        }
        return *shortVersion;
    }
    return build ? *build : std::string("Unknown");
}

std::string accountSummary(const std::optional<CloudSessionResponse>& cloudSession,
                           const std::optional<CloudAuthSession>& authSession) {
    // Checked before authSession, so the server's address shows even when no local session is
    // passed. Each optional is tested before the next is read through it.
    if (cloudSession && cloudSession->auth && cloudSession->auth->email) {
        return cloudSession->auth->email->str();
    }
    if (!authSession) {
        return "Signed out";
    }
    if (authSession->email) {
        return authSession->email->str();
    }
    // A signed-in account without an address must not read as signed out beside "Sign Out".
    if (authSession->externalSubject) {
        return authSession->externalSubject->str();
    }
    return "Signed in";
}

} // namespace murla::general_pane

namespace murla::general_pane {

std::string_view processingCaption(ProcessingMode mode) {
    switch (mode) {
    case ProcessingMode::cloud:
        return "Writing and dictation use Murla's cloud service.";
    case ProcessingMode::local:
        return "Writing and dictation use downloaded models on this computer.";
    }
    // Reached only by a value outside the named modes, which then reads as cloud. With no default
    // case, a compiler can warn when a new mode is not handled above.
    return "Writing and dictation use Murla's cloud service.";
}

StatusRowContent accessibilityStatus(bool trusted) {
    if (trusted) {
        return {"Accessibility", "Ready", "checkmark.circle.fill", StatusTint::green};
    }
    return {"Accessibility", "Action needed", "exclamationmark.triangle.fill", StatusTint::orange};
}

// The summary is shown as given and never compared with hasSession, so the caller must take both
// from the same state.
StatusRowContent accountStatus(std::string summary, bool hasSession) {
    if (hasSession) {
        return {"Account", std::move(summary), "person.crop.circle.badge.checkmark",
                StatusTint::green};
    }
    return {"Account", std::move(summary), "person.crop.circle.badge.xmark", StatusTint::secondary};
}

StatusRowContent localModelsStatus(const LocalOfflineReadiness& readiness,
                                   DictationPostProcessingMode mode,
                                   bool hasPreparedParakeetRecognition) {
    // Worked out once and given to both readiness calls, so the symbol and the text judge the same
    // requirement.
    const bool needsRewrite = requiresRewriteModel(mode);
    const bool ready = readiness.dictationReady(needsRewrite, hasPreparedParakeetRecognition);
    return {
        "Local models",
        readiness.dictationSummary(displayName(mode), needsRewrite, hasPreparedParakeetRecognition),
        ready ? "checkmark.circle.fill" : "exclamationmark.triangle.fill",
        ready ? StatusTint::green : StatusTint::orange};
}

} // namespace murla::general_pane
