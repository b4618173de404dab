#pragma once

// Whether writing actions and dictation can run entirely on this machine, and one sentence that
// says what is still missing. Onboarding and settings build a value each time they draw their
// local-model rows. Everything is pure; a machine that cannot run local models is never ready.

#include "core/models/LocalModelSelectionDecision.hpp"

#include <string>
#include <string_view>
#include <vector>

namespace murla {

struct LocalOfflineReadiness {
    bool supportsLocalRuntime = false; // an x86-64 machine
    LocalModelSelectionDecision rewriteDecision;
    LocalModelSelectionDecision transcriptionDecision;
    bool hasWhisperRuntime = false; // the Whisper helper program is available

    LocalOfflineReadiness() = default;
    LocalOfflineReadiness(bool supportsLocalRuntime, LocalModelSelectionDecision rewriteDecision,
                          LocalModelSelectionDecision transcriptionDecision,
                          bool hasWhisperRuntime);

    // The installed llama.cpp libraries are x86-64 builds: no other machine can load them.
    static constexpr bool hostSupportsLocalRuntime() {
#if defined(__x86_64__)
        return true;
#else
        return false;
#endif
    }

    bool rewriteReady() const;
    // Rewrite model, Whisper model and the helper program.
    bool dictationReady() const;
    // An alternative transcription runtime (Parakeet) stands in for the Whisper model and helper.
    bool dictationReady(bool requiresRewriteModel, bool hasAlternativeTranscriptionRuntime) const;
    bool fullyReady() const {
        return dictationReady();
    }
    bool fullyReady(bool hasAlternativeTranscriptionRuntime) const;

    std::vector<std::string> missingCapabilityLabels() const;
    std::vector<std::string>
    missingDictationCapabilityLabels(bool requiresRewriteModel,
                                     bool hasAlternativeTranscriptionRuntime) const;

    std::string summary() const {
        return summary(false);
    }
    std::string summary(bool hasAlternativeTranscriptionRuntime) const;
    // The mode name ("Pure", "Fix", "Native") is used as given.
    std::string dictationSummary(std::string_view modeName, bool requiresRewriteModel,
                                 bool hasAlternativeTranscriptionRuntime) const;

    bool operator==(const LocalOfflineReadiness&) const = default;

private:
    bool localTranscriptionPossible(bool hasAlternativeTranscriptionRuntime) const;
};

} // namespace murla
