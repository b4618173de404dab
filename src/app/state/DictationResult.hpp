#pragma once

// The outcome of one finished dictation, as the popover shows it and offers it for Paste, Copy and
// Retry. Lives in memory only.

#include "core/vocabulary/DictationPostProcessingMode.hpp"
#include "core/vocabulary/ProcessingMode.hpp"

#include <optional>
#include <string>

namespace murla {

struct DictationResult {
    // The cloud job id (its client request id until the job id is known), or "local-" + a UUID.
    std::string jobID;
    std::optional<std::string> transcript;
    std::optional<std::string> polishedText;
    // The text meant for insertion.
    std::optional<std::string> resultText;
    DictationPostProcessingMode postProcessingMode = DictationPostProcessingMode::pure;
    ProcessingMode processingRoute = ProcessingMode::local;
    std::optional<std::string> provider;
    std::optional<std::string> model;
    std::optional<std::string> transcriptionProvider;
    std::optional<std::string> transcriptionModel;
    std::optional<std::string> detectedLanguageCode;
    std::optional<std::string> postProcessingProvider;
    std::optional<std::string> postProcessingModel;
    // The cloud owner the result belongs to, and the queued job it came from.
    std::optional<std::string> ownerScopeID;
    std::optional<std::string> pendingClientRequestID;

    const std::string& id() const { return jobID; }

    // The first non-blank of the result text, the polished text and the transcript, trimmed.
    // Long dashes a model generated become hyphens, except in the result of a pure dictation
    // (nothing rewrote it) and in the transcript (the user's own words).
    std::string displayText() const;

    bool operator==(const DictationResult&) const = default;
};

} // namespace murla
