/*
 * Answers from four stored facts whether rewriting and dictation can run on this machine, and
 * words what is missing. Each readiness test has a label builder that checks the same conditions,
 * and the summaries first ask the test, then join the labels. The two must change together: a
 * condition added to a test but not to its label list would give a sentence that names nothing
 * missing. An unsupported machine overrides the other facts throughout.
 */
#include "core/models/LocalOfflineReadiness.hpp"

#include "base/Strings.hpp"

#include <utility>

namespace murla {
namespace {

constexpr std::string_view kSupportedMachineLabel = "x86-64 computer";
constexpr std::string_view kRewriteModelLabel = "rewrite model";
constexpr std::string_view kWhisperModelLabel = "Whisper model";
constexpr std::string_view kWhisperRuntimeLabel = "whisper.cpp runtime";

} // namespace

LocalOfflineReadiness::LocalOfflineReadiness(bool supportsLocalRuntime,
                                             LocalModelSelectionDecision rewriteDecision,
                                             LocalModelSelectionDecision transcriptionDecision,
                                             bool hasWhisperRuntime)
    : supportsLocalRuntime(supportsLocalRuntime), rewriteDecision(std::move(rewriteDecision)),
      transcriptionDecision(std::move(transcriptionDecision)),
      hasWhisperRuntime(hasWhisperRuntime) {}

// Needs no Whisper parts, so rewriting can be ready while dictation is not.
bool LocalOfflineReadiness::rewriteReady() const {
    return supportsLocalRuntime && rewriteDecision.hasModel();
}

// Leaves out the machine check, which both callers make themselves. An alternative runtime
// replaces the model and the helper together; without one, having just one of the two is not
// enough.
bool LocalOfflineReadiness::localTranscriptionPossible(
    bool hasAlternativeTranscriptionRuntime) const {
    return hasAlternativeTranscriptionRuntime ||
           (transcriptionDecision.hasModel() && hasWhisperRuntime);
}

bool LocalOfflineReadiness::dictationReady() const {
    return supportsLocalRuntime && rewriteDecision.hasModel() && transcriptionDecision.hasModel() &&
           hasWhisperRuntime;
}

// The rewrite model counts only for modes that need it. With requiresRewriteModel false and an
// alternative runtime, a supported machine is ready even when neither decision has a model.
bool LocalOfflineReadiness::dictationReady(bool requiresRewriteModel,
                                           bool hasAlternativeTranscriptionRuntime) const {
    return supportsLocalRuntime && (rewriteDecision.hasModel() || !requiresRewriteModel) &&
           localTranscriptionPossible(hasAlternativeTranscriptionRuntime);
}

bool LocalOfflineReadiness::fullyReady(bool hasAlternativeTranscriptionRuntime) const {
    return supportsLocalRuntime && rewriteDecision.hasModel() &&
           localTranscriptionPossible(hasAlternativeTranscriptionRuntime);
}

std::vector<std::string> LocalOfflineReadiness::missingCapabilityLabels() const {
    // Returned alone, since installing models would not help on such a machine.
    if (!supportsLocalRuntime) {
        return {std::string(kSupportedMachineLabel)};
    }
    std::vector<std::string> labels;
    if (!rewriteDecision.hasModel()) {
        labels.emplace_back(kRewriteModelLabel);
    }
    if (!transcriptionDecision.hasModel()) {
        labels.emplace_back(kWhisperModelLabel);
    }
    if (!hasWhisperRuntime) {
        labels.emplace_back(kWhisperRuntimeLabel);
    }
    return labels;
}

// Empty exactly when dictationReady with the same arguments is true.
std::vector<std::string> LocalOfflineReadiness::missingDictationCapabilityLabels(
    bool requiresRewriteModel, bool hasAlternativeTranscriptionRuntime) const {
    if (!supportsLocalRuntime) {
        return {std::string(kSupportedMachineLabel)};
    }
    std::vector<std::string> labels;
    if (requiresRewriteModel && !rewriteDecision.hasModel()) {
        labels.emplace_back(kRewriteModelLabel);
    }
    // The Whisper parts are named only when nothing stands in for them, as in
    // localTranscriptionPossible.
    if (!hasAlternativeTranscriptionRuntime) {
        if (!transcriptionDecision.hasModel()) {
            labels.emplace_back(kWhisperModelLabel);
        }
        if (!hasWhisperRuntime) {
            labels.emplace_back(kWhisperRuntimeLabel);
        }
    }
    return labels;
}

std::string LocalOfflineReadiness::summary(bool hasAlternativeTranscriptionRuntime) const {
    if (!supportsLocalRuntime) {
        return "Local models are unavailable on this computer.";
    }
    if (fullyReady(hasAlternativeTranscriptionRuntime)) {
        return "Offline rewrite and local dictation are ready.";
    }
    // Never empty here: the machine is supported and fullyReady failed, so at least one label
    // applies. Passing true matches fullyReady, which always demands the rewrite model.
    const std::string missing =
        join(missingDictationCapabilityLabels(true, hasAlternativeTranscriptionRuntime), ", ");
    if (!rewriteDecision.hasModel()) {
        return "Local processing still needs " + missing + ".";
    }
    // The rewrite model is present, so only Whisper labels can remain. With the helper available
    // but no Whisper model, the text ends "still needs Whisper model."
    return "Offline rewrite is ready. Local dictation still needs " + missing + ".";
}

std::string LocalOfflineReadiness::dictationSummary(std::string_view modeName,
                                                    bool requiresRewriteModel,
                                                    bool hasAlternativeTranscriptionRuntime) const {
    const std::string mode(modeName);
    if (dictationReady(requiresRewriteModel, hasAlternativeTranscriptionRuntime)) {
        return mode + " local dictation is ready.";
    }
    // An unsupported machine has no sentence of its own here: for mode "Pure" the result is "Pure
    // local dictation still needs x86-64 computer."
    return mode + " local dictation still needs " +
           join(missingDictationCapabilityLabels(requiresRewriteModel,
                                                 hasAlternativeTranscriptionRuntime),
                ", ") +
           ".";
}

} // namespace murla
