/*
 * Turns one recording into text by running an external Whisper helper and reading back what it
 * wrote. The resolver finds the program; transcribe settles the language, makes a private work
 * folder, runs the helper on the blocking executor, then takes the transcript from the helper's
 * text file, or from standard output when that file does not exist. A missing helper, a language
 * the model cannot serve, a non-zero exit and an empty transcript each end in a
 * LocalWhisperTranscriberError.
 */
#include "app/inference/WhisperCLILocalTranscriber.hpp"

#include "base/FileSystem.hpp"
#include "base/Unicode.hpp"
#include "base/Uuid.hpp"
#include "base/async/RunBlocking.hpp"

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <stdexcept>
#include <system_error>

namespace murla {

namespace {

// Counted in graphemes, not bytes, so cutting the helper's error text never splits a character.
constexpr std::size_t kStandardErrorCharacters = 300;

// The regular-file test is needed because X_OK also succeeds on a directory that may be searched.
// A path that cannot be examined yields false instead of throwing.
bool isExecutableFile(const std::filesystem::path& path) {
    std::error_code error;
    return std::filesystem::is_regular_file(path, error) && ::access(path.c_str(), X_OK) == 0;
}

// Shared by languageArgument and transcribe, so both judge a requested code in the same form.
std::string normalizedCode(const std::string& code) {
    return unicode::toLower(unicode::trim(code));
}

// A language tag the helper may be given: two or three letters, then any "-" subtags of letters
// and digits.
bool isLanguageTag(std::string_view code) {
    // Plain ASCII ranges, independent of the locale. Upper case fails, so the code must have gone
    // through normalizedCode first.
    const auto isLower = [](char c) { return c >= 'a' && c <= 'z'; };
    const auto isLowerOrDigit = [&](char c) { return isLower(c) || (c >= '0' && c <= '9'); };
    std::size_t end = code.find('-');
    // Without a "-", end is npos and the whole code is the primary part.
    const std::string_view primary = code.substr(0, end);
    if (primary.size() < 2 || primary.size() > 3 ||
        !std::all_of(primary.begin(), primary.end(), isLower)) {
        return false;
    }
    // For "zh-hant-tw" end starts at 2; the first pass takes "hant" and moves end to 7, the second
    // takes "tw" and ends the loop. A trailing "-", as in "en-", leaves an empty subtag and is
    // refused.
    while (end != std::string_view::npos) {
        const std::size_t start = end + 1;
        end = code.find('-', start);
        const std::string_view subtag =
            code.substr(start, end == std::string_view::npos ? end : end - start);
        if (subtag.empty() || !std::all_of(subtag.begin(), subtag.end(), isLowerOrDigit)) {
            return false;
        }
    }
    return true;
}

// Invalid UTF-8 is dropped whole, not repaired: bad standard output then counts as an empty
// transcript, and bad standard error leaves the failure without text.
std::string decodedOutput(const std::string& bytes) {
    return unicode::isValidUtf8(bytes) ? bytes : std::string();
}

// Both "\r\n" and a lone "\r" become one "\n", so "a\r\nb\rc" gives "a\nb\nc". Text that trims to
// nothing comes back empty, which transcribe reports as an error.
std::string normalizedTranscript(std::string text) {
    std::string unified;
    unified.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        if (text[i] == '\r') {
            unified += '\n';
            if (i + 1 < text.size() && text[i + 1] == '\n') {
                ++i;
            }
        } else {
            unified += text[i];
        }
    }
    return unicode::trim(unified);
}

// The work folder, removed on every path out of the call; removal errors are ignored.
class WorkFolder {
public:
    explicit WorkFolder(const std::filesystem::path& parent)
        : path_(parent / ("murla-whisper-" + Uuid::random().string())) {
        RealFileSystem::shared().createDirectories(parent, 0700);
        // mkdir fails when the name already exists, so a folder made by someone else is never
        // adopted. If this throws, the destructor does not run and nothing is removed.
        if (::mkdir(path_.c_str(), 0700) != 0) {
            throw std::system_error(errno, std::generic_category(),
                                    "Cannot create the work folder");
        }
    }
    ~WorkFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(path_, ignored);
    }
    // A copy would delete the folder while the other object still uses it.
    WorkFolder(const WorkFolder&) = delete;
    WorkFolder& operator=(const WorkFolder&) = delete;
    const std::filesystem::path& path() const { return path_; }

private:
    std::filesystem::path path_;
};

} // namespace

LocalWhisperExecutableResolver::LocalWhisperExecutableResolver(
    std::filesystem::path programDirectory)
    : programDirectory_(std::move(programDirectory)) {}

// When the link cannot be read the result is empty, and executablePath then searches no folder.
std::filesystem::path LocalWhisperExecutableResolver::runningProgramDirectory() {
    std::error_code error;
    const std::filesystem::path program = std::filesystem::read_symlink("/proc/self/exe", error);
    return error ? std::filesystem::path() : program.parent_path();
}

std::optional<std::filesystem::path> LocalWhisperExecutableResolver::executablePath() const {
    // A relative path or one that is not an executable file is passed over without an error, and
    // the normal search goes on.
    if (const char* overridden = std::getenv("MURLA_WHISPER_HELPER"); overridden != nullptr) {
        const std::filesystem::path path(overridden);
        if (path.is_absolute() && isExecutableFile(path)) {
            return path;
        }
    }
    // With an empty directory the candidates below would be relative and so resolve against the
    // working directory.
    if (programDirectory_.empty()) {
        return std::nullopt;
    }
    // Name first: our own helper in libexec wins over another program's whisper-cli that shares
    // /usr/bin with us.
    const std::array<std::filesystem::path, 3> folders{programDirectory_,
                                                       programDirectory_ / "../libexec/murla",
                                                       programDirectory_ / "../whisper-helper"};
    for (std::string_view name : kNames) {
        for (const std::filesystem::path& folder : folders) {
            // Removes the ".." as text, without following links:
            // "/usr/bin/../libexec/murla/whisper-cli" becomes "/usr/libexec/murla/whisper-cli".
            const std::filesystem::path candidate = (folder / name).lexically_normal();
            if (isExecutableFile(candidate)) {
                return candidate;
            }
        }
    }
    return std::nullopt;
}

// The runner and the executor are held by reference and must outlive this object.
WhisperCLILocalTranscriber::WhisperCLILocalTranscriber(ExecutableProvider executablePath,
                                                       std::filesystem::path workParent,
                                                       ProcessRunner& runner,
                                                       Executor& blockingExecutor)
    : executablePath_(std::move(executablePath)), workParent_(std::move(workParent)),
      runner_(runner), blockingExecutor_(blockingExecutor) {}

bool WhisperCLILocalTranscriber::isEnglishOnlyModel(const LocalModelRecord& model,
                                                    const std::filesystem::path& modelFile) {
    // The match may be anywhere in the text, since an extension can follow the mark, as in
    // "ggml-base.en.bin".
    for (const std::string& text :
         {unicode::toLower(model.id), unicode::toLower(model.relativePath),
          unicode::toLower(modelFile.filename().string())}) {
        if (text.find(".en") != std::string::npos) {
            return true;
        }
    }
    return false;
}

std::string WhisperCLILocalTranscriber::languageArgument(
    const std::optional<std::string>& requestedLanguageCode, const LocalModelRecord& model,
    const std::filesystem::path& modelFile) {
    // Comes before the request is looked at, so even "fr" yields "en" here; transcribe is what
    // refuses that combination.
    if (isEnglishOnlyModel(model, modelFile)) {
        return "en";
    }
    if (requestedLanguageCode) {
        const std::string code = normalizedCode(*requestedLanguageCode);
        // Only text shaped like a language tag reaches the command line: "PT-BR" is passed as
        // "pt-br", while "english" fails the check and becomes "auto".
        if (!code.empty() && code != "auto" && isLanguageTag(code)) {
            return code;
        }
    }
    return "auto";
}

std::vector<std::string> WhisperCLILocalTranscriber::helperArguments(
    const std::filesystem::path& modelFile, const std::filesystem::path& audioFile,
    const std::string& language, const std::filesystem::path& outputBase) {
    // The helper adds ".txt" to the "-of" value itself, so the base goes in without an extension.
    // "-nt" leaves out timestamps and "-np" suppresses other printing, which keeps standard output
    // usable as the fallback transcript.
    return {"-m",
            modelFile.string(),
            "-f",
            audioFile.string(),
            "-l",
            language,
            "-otxt",
            "-of",
            outputBase.string(),
            "-nt",
            "-np"};
}

// The parameters are taken by value because the coroutine suspends while the helper runs, and
// references to the caller's objects might not last that long.
Task<LocalWhisperTranscriptionResult>
WhisperCLILocalTranscriber::transcribe(RecordedAudioFile recording, LocalModelRecord model,
                                       std::filesystem::path modelFile,
                                       std::optional<std::string> languageCode) {
    const std::optional<std::filesystem::path> executable = executablePath_();
    if (!executable) {
        throw LocalWhisperTranscriberError::executableNotFound();
    }
    const std::string language = languageArgument(languageCode, model, modelFile);
    // For an English-only model, "de" is refused, while "en-gb" passes and runs as "en". No code,
    // a blank one and "auto" pass too.
    if (isEnglishOnlyModel(model, modelFile) && languageCode) {
        const std::string code = normalizedCode(*languageCode);
        if (!code.empty() && code != "auto" && code != "en" && !code.starts_with("en-")) {
            throw LocalWhisperTranscriberError::unsupportedLanguage(code);
        }
    }

    // Lives in the coroutine frame, so the folder lasts through the await and the reading of the
    // transcript below.
    WorkFolder work(workParent_);
    const std::filesystem::path outputBase = work.path() / "transcript";
    const std::vector<std::string> arguments =
        helperArguments(modelFile, recording.path, language, outputBase);
    // Captures locals by reference, so it must not run beyond the await below. The stop token is
    // handed on so that cancellation can reach the helper.
    auto run = [&](std::stop_token stop) {
        return runner_.run(*executable, arguments, work.path(), stop);
    };
    const ProcessResult result = co_await runBlocking(blockingExecutor_, run);

    // Checked before any output is read, so a partial transcript from a failed run is never
    // returned.
    if (result.exitCode != 0) {
        const std::string standardError = unicode::graphemePrefix(
            unicode::trim(decodedOutput(result.standardError)), kStandardErrorCharacters);
        throw LocalWhisperTranscriberError::processFailed(result.exitCode, standardError);
    }
    std::filesystem::path transcriptFile = outputBase;
    // Appends to the file name itself, giving "transcript.txt"; "/=" would add a path component.
    transcriptFile += ".txt";
    std::string text;
    // The file wins over standard output whenever it exists, even if it is empty. Invalid UTF-8
    // throws here but reads as empty in the fallback.
    if (RealFileSystem::shared().exists(transcriptFile)) {
        text = RealFileSystem::shared().readFile(transcriptFile);
        if (!unicode::isValidUtf8(text)) {
            throw std::runtime_error("The transcript file is not UTF-8 text.");
        }
    } else {
        text = decodedOutput(result.standardOutput);
    }
    std::string transcript = normalizedTranscript(std::move(text));
    if (transcript.empty()) {
        throw LocalWhisperTranscriberError::emptyTranscript();
    }
    // Returns the language code as the caller gave it, not the value passed to "-l": a request for
    // "PT" runs as "pt" and is reported as "PT".
    co_return LocalWhisperTranscriptionResult{std::move(transcript), std::string(model.id),
                                              "whisper.cpp", std::move(languageCode)};
}

} // namespace murla
