#pragma once

// Dictation with a Whisper model: one run of the murla-whisper-cli helper per recording, in a
// fresh private work folder that never outlives the call. Cancelling the caller terminates the
// helper and ends in CancellationError, never in a transcription error.

#include "app/inference/LocalWhisperTranscribing.hpp"
#include "base/async/Executor.hpp"
#include "platform/ProcessRunner.hpp"

#include <array>
#include <filesystem>
#include <functional>
#include <optional>
#include <string_view>
#include <vector>

namespace murla {

// Where the helper is installed: beside the running program, in <prefix>/libexec/murla for an
// installed program (bin/ beside libexec/), or in the build tree's helper folder; each name is
// looked for in all three before the next name. The working directory is never searched.
// MURLA_WHISPER_HELPER, an absolute path, overrides the search for development.
class LocalWhisperExecutableResolver {
public:
    static constexpr std::array<std::string_view, 3> kNames{"murla-whisper-cli", "whisper-cli",
                                                            "main"};

    explicit LocalWhisperExecutableResolver(
        std::filesystem::path programDirectory = runningProgramDirectory());

    std::optional<std::filesystem::path> executablePath() const;

    // The folder of /proc/self/exe.
    static std::filesystem::path runningProgramDirectory();

private:
    std::filesystem::path programDirectory_;
};

class WhisperCLILocalTranscriber final : public LocalWhisperTranscribing {
public:
    using ExecutableProvider = std::function<std::optional<std::filesystem::path>()>;

    // `workParent`: where work folders are made ($XDG_RUNTIME_DIR, else the temporary folder).
    // `blockingExecutor` waits for the helper (a thread pool, never the caller's executor).
    WhisperCLILocalTranscriber(ExecutableProvider executablePath, std::filesystem::path workParent,
                               ProcessRunner& runner, Executor& blockingExecutor);

    Task<LocalWhisperTranscriptionResult>
    transcribe(RecordedAudioFile recording, LocalModelRecord model, std::filesystem::path modelFile,
               std::optional<std::string> languageCode) override;

    // What follows "-l": "en" for an English-only model, else the trimmed, lower-cased code, and
    // "auto" for none, a blank, "auto" or a code that is no language tag.
    static std::string languageArgument(const std::optional<std::string>& requestedLanguageCode,
                                        const LocalModelRecord& model,
                                        const std::filesystem::path& modelFile);
    // ".en" in the record's id or relative path, or in the model file's name.
    static bool isEnglishOnlyModel(const LocalModelRecord& model,
                                   const std::filesystem::path& modelFile);
    // The eleven helper arguments.
    static std::vector<std::string> helperArguments(const std::filesystem::path& modelFile,
                                                    const std::filesystem::path& audioFile,
                                                    const std::string& language,
                                                    const std::filesystem::path& outputBase);

private:
    ExecutableProvider executablePath_;
    std::filesystem::path workParent_;
    ProcessRunner& runner_;
    Executor& blockingExecutor_;
};

} // namespace murla
