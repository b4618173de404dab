#pragma once

// The first three pages of the guided setup, decided without widgets: the welcome lines, the two
// track cards and the note under them, the cloud account, cloud usage and local model rows, the
// permission rows and the translation pair's label.

#include "app/onboarding/OnboardingFlow.hpp"
#include "base/Dates.hpp"
#include "core/account/AccountUsageResponse.hpp"
#include "core/account/CloudAuthSession.hpp"
#include "core/models/LocalOfflineReadiness.hpp"

#include <array>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace murla {

// ---- Welcome ------------------------------------------------------------------------------------

struct OnboardingWelcomeLine {
    std::string_view text;
    std::string_view systemImage;
};

inline constexpr std::array<OnboardingWelcomeLine, 3> kOnboardingWelcomeLines{{
    {"Rewrite selected text without leaving the app you're working in.", "text.cursor"},
    {"Dictate with a visible Local or Cloud processing route.", "mic"},
    {"Review every suggested change before Murla applies it.", "checkmark.rectangle.stack"},
}};
inline constexpr std::string_view kOnboardingWelcomeNote =
    "This setup asks only for the permissions needed by the features you choose. You can close "
    "the window and resume later.";

// ---- Processing ---------------------------------------------------------------------------------

inline constexpr std::string_view kOnboardingProcessingIntro =
    "Choose where text and speech are processed. Every result is labelled Local or Cloud in the "
    "app.";

struct TrackMetric {
    std::string title;
    std::string systemImage;

    bool operator==(const TrackMetric&) const = default;
};

struct TrackCardContent {
    OnboardingTrack track = OnboardingTrack::cloud;
    std::string systemImage;
    std::string title;
    std::string tagline;
    std::vector<TrackMetric> metrics;
    std::vector<std::string> points;
    std::string note;
    bool selected = false;
    // The local card on hardware that cannot run local models: dimmed, ignores clicks.
    bool unavailable = false;

    bool operator==(const TrackCardContent&) const = default;
};

// `localRuntimeStatusMessage`: the download manager's message, present only on hardware that
// cannot run local models.
TrackCardContent trackCard(OnboardingTrack track, OnboardingTrack preferredTrack,
                           bool localSupported,
                           const std::optional<std::string>& localRuntimeStatusMessage);

std::string_view trackActivationNote(OnboardingTrack preferredTrack, bool cloudActivatable,
                                     bool localSupported);

// A session can carry the setup's first cloud request: no expiry, or one more than 30 s away.
bool isUsableCloudSession(const CloudAuthSession& session, Timestamp now);

// The cloud account row: the compact sign-in card while there is nothing to connect with, else
// a status row with "Refresh".
struct CloudAccountRowContent {
    bool showsSignInCard = false;
    ChecklistRowInputs row;

    bool operator==(const CloudAccountRowContent&) const = default;
};

std::string cloudAccountDetail(const std::optional<CloudAuthSession>& session,
                               std::string_view devUnsafeUserID, Timestamp now);
CloudAccountRowContent cloudAccountRow(const std::optional<CloudAuthSession>& session,
                                       std::string_view devUnsafeUserID, Timestamp now);

std::string cloudUsageDetail(const std::optional<AccountUsageResponse>& usage);
ChecklistRowInputs cloudUsageRow(const std::optional<AccountUsageResponse>& usage);

enum class LocalModelRowAction { none, downloadStarterPack, refreshRegistry };

struct LocalModelRowInputs {
    std::optional<std::string> localRuntimeStatusMessage;
    std::size_t installedCount = 0;
    LocalOfflineReadiness readiness;
    bool hasPreparedParakeet = false;
    bool needsStarterPack = false;
    bool starterDownloadInProgress = false;
};

struct LocalModelRowContent {
    ChecklistRowInputs row;
    // What a click runs: decided when the row is drawn.
    LocalModelRowAction action = LocalModelRowAction::none;

    bool operator==(const LocalModelRowContent&) const = default;
};

LocalModelRowContent localModelRow(const LocalModelRowInputs& inputs);

// ---- Permissions --------------------------------------------------------------------------------

inline constexpr std::string_view kOnboardingPermissionsNote =
    "Accessibility is used to read the current selection and return a reviewed edit. Murla does "
    "not capture the screen or read your contacts, calendar, or other files.";

// "Grant" while missing, "Re-check" once present.
ChecklistRowInputs accessibilityPermissionRow(bool trusted);
// Never a button.
ChecklistRowInputs microphonePermissionRow(bool granted);

// ---- Translation pair ---------------------------------------------------------------------------

inline constexpr std::string_view kTranslationPairTitle = "Translation pair";
inline constexpr std::string_view kTranslationPairDetail =
    "The Translate action detects direction between these two languages.";

// "English <-> Spanish".
std::string translationPairLabel(std::string_view firstName, std::string_view secondName);

} // namespace murla
