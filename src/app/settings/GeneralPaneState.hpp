#pragma once

// Texts of the General pane that follow from the state alone: the version line of the Updates
// section and the one-line account summary (also the account section's row).

#include "core/account/CloudAuthSession.hpp"
#include "core/account/CloudSessionResponse.hpp"
#include "core/models/LocalOfflineReadiness.hpp"
#include "core/vocabulary/DictationPostProcessingMode.hpp"
#include "core/vocabulary/ProcessingMode.hpp"

#include <optional>
#include <string>

namespace murla::general_pane {

// "1.4 (52)"; the short version alone when the build equals it; the build alone; else "Unknown".
std::string appVersion(const std::optional<std::string>& shortVersion,
                       const std::optional<std::string>& build);

// The server's e-mail for the account, else the session's, else (signed in without an address)
// the sign-in's subject, else "Signed in"; "Signed out" only without a session. Addresses are
// shown as reported, untrimmed.
std::string accountSummary(const std::optional<CloudSessionResponse>& cloudSession,
                           const std::optional<CloudAuthSession>& authSession);

enum class StatusTint { green, orange, secondary };

// One line of the Status section (and of the Local Models pane's readiness): a title with its
// symbol, both in the tint, and the value.
struct StatusRowContent {
    std::string title;
    std::string value;
    std::string symbol;
    StatusTint tint = StatusTint::secondary;

    bool operator==(const StatusRowContent&) const = default;
};

// The note under the processing choice.
std::string_view processingCaption(ProcessingMode mode);

StatusRowContent accessibilityStatus(bool trusted);
StatusRowContent accountStatus(std::string summary, bool hasSession);
// The local models' readiness for dictation in `mode`; a prepared Parakeet stands in for the
// Whisper model and helper.
StatusRowContent localModelsStatus(const LocalOfflineReadiness& readiness,
                                   DictationPostProcessingMode mode,
                                   bool hasPreparedParakeetRecognition);

} // namespace murla::general_pane
