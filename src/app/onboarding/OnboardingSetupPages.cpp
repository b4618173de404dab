/*
 * Builds the texts, symbols, tints and button states of the setup cards and status rows from
 * account, usage, model and permission data. The functions run no action and keep no state; even
 * the current time is passed in by the caller. The cloud account row and its detail text both rely
 * on isUsableCloudSession, so status and wording agree on when a session counts. A row without a
 * button simply leaves actionTitle unset, and the local model row returns an action value to go
 * with its button.
 */
#include "app/onboarding/OnboardingSetupPages.hpp"

#include "base/Unicode.hpp"

namespace murla {

namespace {
// A session this close to its expiry cannot carry the first cloud request.
constexpr std::chrono::seconds kUsableSessionMargin{30};
} // namespace

TrackCardContent trackCard(OnboardingTrack track, OnboardingTrack preferredTrack,
                           bool localSupported,
                           const std::optional<std::string>& localRuntimeStatusMessage) {
    TrackCardContent card;
    card.track = track;
    card.selected = track == preferredTrack;
    // The cloud branch returns early, so localSupported and the runtime status message influence
    // the local card only.
    if (track == OnboardingTrack::cloud) {
        card.systemImage = "cloud.fill";
        card.title = "Cloud processing";
        card.tagline = "Server-routed rewriting and dictation once your account is connected.";
        card.metrics = {{"Network-bound", "timer"},
                        {"No model download", "internaldrive"},
                        {"Account needed", "person.crop.circle"}};
        card.points = {
            "Cloud Text and Cloud Voice through Murla's routed providers.",
            "Provider, model, quota, and latency metadata appear in Usage.",
            "Requires a Murla account and an open service gate; availability follows current "
            "account entitlements.",
            "Email-code sign-in with your Murla account.",
        };
        card.note = "Cloud quality and latency notes should come from Murla evals; routed "
                    "providers can change. Cloud history is separate and off by default.";
        return card;
    }
    card.unavailable = !localSupported;
    card.systemImage = "macbook.gen2";
    card.title = "Private local";
    // A runtime status message replaces the usual tagline even when localSupported is true; the
    // two inputs are not checked against each other.
    card.tagline =
        localRuntimeStatusMessage.value_or("On-device processing for sensitive or offline work.");
    card.metrics = {{"Device-bound", "timer"},
                    {"Model storage", "internaldrive"},
                    {"Account optional", "person.crop.circle"}};
    card.points = {
        "Local text rewriting stays on this computer.",
        "Local dictation does not upload audio; transcription depends on installed voice runtime "
        "support.",
    };
    card.note = localSupported
                    ? "Local quality depends on the downloaded GGUF model and available RAM."
                    : "Cloud processing remains available on this computer.";
    return card;
}

std::string_view trackActivationNote(OnboardingTrack preferredTrack, bool cloudActivatable,
                                     bool localSupported) {
    // The order of these tests carries the meaning. Once the first two have ruled out routes that
    // cannot run here, the third covers a supported local choice or an activatable cloud. What is
    // left for the last text is cloud preferred, not yet activatable, on a computer that can run
    // locally.
    if (preferredTrack == OnboardingTrack::cloud && !cloudActivatable && !localSupported) {
        return "Sign in to enable Cloud. Local processing is unavailable on this computer.";
    }
    if (preferredTrack == OnboardingTrack::local && !localSupported) {
        return "Local processing is unavailable on this computer; Cloud will be selected.";
    }
    if (preferredTrack == OnboardingTrack::local || cloudActivatable) {
        return "You can change this later in Settings.";
    }
    return "Cloud track saved; active mode stays local until sign-in.";
}

bool isUsableCloudSession(const CloudAuthSession& session, Timestamp now) {
    // A session without an expiry is usable. The comparison is strict: at 12:00:00 an expiry of
    // 12:00:30 is already refused, while 12:00:31 passes.
    return !session.expiresAt || *session.expiresAt - kUsableSessionMargin > now;
}

std::string cloudAccountDetail(const std::optional<CloudAuthSession>& session,
                               std::string_view devUnsafeUserID, Timestamp now) {
    // A stored session takes precedence over the development user ID even when it is no longer
    // usable, so the refresh text appears rather than the ID text. A usable one is described by
    // its email, then its external subject, then the keyring text.
    if (session) {
        if (isUsableCloudSession(*session, now)) {
            if (session->email) {
                return session->email->str();
            }
            if (session->externalSubject) {
                return session->externalSubject->str();
            }
            return "Token is stored in the keyring.";
        }
        return "Stored cloud session needs refresh before cloud mode can be activated.";
    }
    // Trimmed first, so an ID made only of blanks counts as not configured.
    if (!unicode::trim(devUnsafeUserID).empty()) {
        return "Local dev cloud user ID is configured.";
    }
    return "Cloud processing needs a Murla account before it becomes the active mode.";
}

CloudAccountRowContent cloudAccountRow(const std::optional<CloudAuthSession>& session,
                                       std::string_view devUnsafeUserID, Timestamp now) {
    // Follows the same precedence as cloudAccountDetail: the development ID counts only when no
    // session is stored. If the two diverged, a row could say "Connected" above a text asking for
    // a refresh.
    const bool activatable =
        session ? isUsableCloudSession(*session, now) : !unicode::trim(devUnsafeUserID).empty();
    CloudAccountRowContent content;
    // Only the case with neither a session nor an ID shows the sign-in card, and row is then left
    // unfilled. A stored but expired session passes this test and gets the orange row with its
    // Refresh button.
    if (!session && !activatable) {
        content.showsSignInCard = true;
        return content;
    }
    content.row.title = "Cloud account";
    content.row.detail = cloudAccountDetail(session, devUnsafeUserID, now);
    content.row.actionTitle = "Refresh";
    content.row.actionIcon = "arrow.clockwise";
    if (activatable) {
        content.row.status = "Connected";
        content.row.tint = ChecklistTint::green;
        content.row.icon = "person.crop.circle.badge.checkmark";
    } else {
        content.row.status = "Refresh needed";
        content.row.tint = ChecklistTint::orange;
        content.row.icon = "person.crop.circle.badge.exclamationmark";
    }
    return content;
}

std::string cloudUsageDetail(const std::optional<AccountUsageResponse>& usage) {
    if (!usage) {
        return "Refresh after sign-in to see the current quota window.";
    }
    // Plain decimal integers: no locale grouping.
    return std::to_string(usage->remaining.cloudEditUnitsRemaining) + " text units and " +
           std::to_string(usage->remaining.cloudVoiceSecondsRemaining / 60) +
           " voice minutes left.";
}

ChecklistRowInputs cloudUsageRow(const std::optional<AccountUsageResponse>& usage) {
    ChecklistRowInputs row;
    row.title = "Cloud usage";
    row.detail = cloudUsageDetail(usage);
    row.actionTitle = "Refresh";
    row.actionIcon = "arrow.clockwise.circle";
    // Missing usage data is tinted secondary rather than orange, since it means only that nothing
    // has been loaded yet. The Refresh button set above is there in both cases.
    if (usage) {
        row.status = "Loaded";
        row.tint = ChecklistTint::green;
        row.icon = "chart.bar.fill";
    } else {
        row.status = "Not loaded";
        row.tint = ChecklistTint::secondary;
        row.icon = "chart.bar.xaxis";
    }
    return row;
}

LocalModelRowContent localModelRow(const LocalModelRowInputs& inputs) {
    LocalModelRowContent content;
    // A reference into content, so whatever is set on row is already part of the value returned.
    ChecklistRowInputs& row = content.row;
    row.title = "Local models";
    // A runtime status message settles the row: readiness, installed count and download state are
    // not consulted, no button is offered, and action keeps its default.
    if (inputs.localRuntimeStatusMessage) {
        row.status = "Unavailable";
        row.tint = ChecklistTint::orange;
        row.icon = "exclamationmark.triangle.fill";
        row.detail = *inputs.localRuntimeStatusMessage;
        return content;
    }
    const bool ready = inputs.readiness.fullyReady(inputs.hasPreparedParakeet);
    row.icon = ready ? "checkmark.circle.fill" : "square.stack.3d.down.forward";
    row.detail = inputs.readiness.summary(inputs.hasPreparedParakeet);
    // The first match wins, so a running download hides both "Ready offline" and the count. Its
    // tint still tells the two apart: green if everything needed is already there, orange if not.
    // Two installed models that do not make the set complete read "2 installed" in orange.
    if (inputs.starterDownloadInProgress) {
        row.status = "Downloading";
        row.tint = ready ? ChecklistTint::green : ChecklistTint::orange;
    } else if (ready) {
        row.status = "Ready offline";
        row.tint = ChecklistTint::green;
    } else if (inputs.installedCount > 0) {
        row.status = std::to_string(inputs.installedCount) + " installed";
        row.tint = ChecklistTint::orange;
    } else {
        row.status = "Download";
        row.tint = ChecklistTint::orange;
    }
    // Chosen apart from the status above: a row can read "1 installed" and still offer the starter
    // download. The action and the button text must change together, because the caller gets both.
    if (inputs.needsStarterPack) {
        content.action = LocalModelRowAction::downloadStarterPack;
        row.actionTitle = inputs.starterDownloadInProgress ? "Downloading" : "Download Starter";
        row.actionIcon = inputs.starterDownloadInProgress ? "hourglass" : "arrow.down.circle";
    } else {
        content.action = LocalModelRowAction::refreshRegistry;
        row.actionTitle = "Refresh";
        row.actionIcon = "arrow.clockwise";
    }
    // Applies to whichever button was chosen, so Refresh is blocked during a download as well.
    // checklistRowActionEnabled returns false for such a row.
    row.actionDisabled = inputs.starterDownloadInProgress;
    return content;
}

ChecklistRowInputs accessibilityPermissionRow(bool trusted) {
    ChecklistRowInputs row;
    row.title = "Accessibility";
    // Both states carry a button, so access can be checked again after it has been granted.
    if (trusted) {
        row.icon = "checkmark.shield.fill";
        row.status = "Ready";
        row.tint = ChecklistTint::green;
        row.detail = "Ready to paste rewritten text back into the active app.";
        row.actionTitle = "Re-check";
        row.actionIcon = "arrow.clockwise";
    } else {
        row.icon = "hand.raised.fill";
        row.status = "Needed";
        row.tint = ChecklistTint::orange;
        row.detail = "Needed before Murla can read or replace selected text.";
        row.actionTitle = "Grant";
        row.actionIcon = "lock.shield";
    }
    return row;
}

ChecklistRowInputs microphonePermissionRow(bool granted) {
    ChecklistRowInputs row;
    row.title = "Microphone";
    // Neither branch sets a button, because this page does not ask for the microphone. A missing
    // grant is therefore secondary, not orange as in the accessibility row.
    if (granted) {
        row.icon = "checkmark.circle.fill";
        row.status = "Ready";
        row.tint = ChecklistTint::green;
        row.detail = "Ready for dictation.";
    } else {
        row.icon = "mic";
        row.status = "On demand";
        row.tint = ChecklistTint::secondary;
        row.detail = "Not requested here. Murla asks only when you choose Try Dictate on the next "
                     "step.";
    }
    return row;
}

// Copies both names, so the label does not depend on the views staying alive. "English" and
// "German" give "English <-> German".
std::string translationPairLabel(std::string_view firstName, std::string_view secondName) {
    return std::string(firstName) + " <-> " + std::string(secondName);
}

} // namespace murla
