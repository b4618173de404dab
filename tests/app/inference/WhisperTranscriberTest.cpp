// The Whisper helper transcriber against helper scripts written at test time, and once against
// the real helper on a generated model.

#include "app/inference/InferenceFixtures.hpp"
#include "app/inference/WhisperCLILocalTranscriber.hpp"
#include "platform/ProcessRunner.hpp"
#include "support/TempDir.hpp"
#include "support/speech/TestAudio.hpp"
#include "support/speech/TinyWhisperModel.hpp"

#include <gtest/gtest.h>

#include <csignal>
#include <thread>

namespace murla {
namespace {

using TranscriberCase = LocalWhisperTranscriberError::Case;

// Runs the Whisper transcriber against small shell scripts in place of the helper program and
// checks the arguments it passes, the text it picks, its errors, cancellation and the search for
// the helper. A script notes its arguments in the temporary directory before running its own body,
// so a test can look at both the result and what the helper was given. The fixture's failure wraps
// transcribe, returns the case of the error and leaves its message in lastError. The model records
// differ only in their id, and the language rules turn on that.
LocalModelRecord whisperRecord(std::string id) {
    LocalModelRecord record;
    record.id = std::move(id);
    record.family = std::string("whisper");
    record.role = std::string("transcribe");
    record.relativePath = std::string("transcribe/model.bin");
    return record;
}

class WhisperTranscriberTest : public ::testing::Test {
protected:
    // A helper script that also notes its arguments, one per line, in `arguments`.
    std::filesystem::path script(const std::string& name, const std::string& body,
                                 bool executable = true) {
        const auto path = dir / name;
        // The arguments are written before the body runs, so they are there even when the body
        // fails or exits early. Each run overwrites the file, which therefore describes the latest
        // helper started.
        test::writeFileForTest(path, "#!/bin/sh\nprintf '%s\\n' \"$@\" > '" +
                                         (dir / "arguments").string() + "'\n" + body + "\n");
        // 0644 lacks the execute bit, which is how a test gets a helper that cannot be launched.
        std::filesystem::permissions(path, executable ? std::filesystem::perms(0755)
                                                      : std::filesystem::perms(0644));
        return path;
    }

    // The helper is passed as a function, and nullopt from it means that none was found. The
    // lambda copies the path because the returned transcriber outlives this parameter. Work
    // folders go below dir/runtime, which workFoldersRemain inspects.
    WhisperCLILocalTranscriber transcriber(std::optional<std::filesystem::path> helper) {
        return WhisperCLILocalTranscriber([helper] { return helper; }, dir / "runtime", runner,
                                          workers);
    }

    LocalWhisperTranscriptionResult
    transcribe(const std::filesystem::path& helper,
               std::optional<std::string> language = std::nullopt,
               LocalModelRecord model = whisperRecord("whisper-small")) {
        // Kept in a local so that the transcriber outlives the task running on it. With the
        // scripts, neither model.bin nor take.wav exists, since a script only receives their
        // paths.
        auto subject = transcriber(helper);
        return test::runTask(
            subject.transcribe(recording, model, dir / "model.bin", std::move(language)));
    }

    std::optional<TranscriberCase>
    failure(const std::filesystem::path& helper, std::optional<std::string> language = std::nullopt,
            LocalModelRecord model = whisperRecord("whisper-small")) {
        // Returns nullopt when the transcription succeeds, so a comparison with an expected case
        // then fails. Exceptions of other types pass through, and in both situations lastError
        // keeps its earlier text.
        try {
            transcribe(helper, std::move(language), std::move(model));
            return std::nullopt;
        } catch (const LocalWhisperTranscriberError& error) {
            lastError = error.userMessage();
            return error.errorCase();
        }
    }

    // Gives one entry per line, so an empty argument keeps its place, while an argument containing
    // a line break would count as two.
    std::vector<std::string> helperArguments() {
        std::vector<std::string> lines;
        std::istringstream stream(test::readFileForTest(dir / "arguments"));
        for (std::string line; std::getline(stream, line);) {
            lines.push_back(line);
        }
        return lines;
    }

    // A runtime folder that was never made counts as nothing left, and it is tested first because
    // is_empty throws on a missing path. The runtime folder itself may stay; what matters is that
    // it holds nothing.
    bool workFoldersRemain() const {
        return std::filesystem::exists(dir / "runtime") &&
               !std::filesystem::is_empty(dir / "runtime");
    }

    test::TempDir dir;
    ProcessRunner& runner = systemProcessRunner();
    ThreadPool workers{2};
    RecordedAudioFile recording{dir / "take.wav", 2, 64000, {}};
    std::string lastError;
};

TEST_F(WhisperTranscriberTest, HelperGetsElevenArgumentsAndItsTextIsNormalised) {
    // The shell's printf turns the escapes into real control characters: CR LF becomes a single
    // LF, and the lone CR at the end disappears.
    const auto helper = script("stdout", "printf 'two\\r\\nwords\\r'");
    // The helper is given "de", trimmed and in lower case, while the result carries the language
    // exactly as requested, spaces included.
    const LocalWhisperTranscriptionResult result = transcribe(helper, " DE ");
    EXPECT_EQ(result, (LocalWhisperTranscriptionResult{"two\nwords", "whisper-small", "whisper.cpp",
                                                       " DE "}));
    const std::vector<std::string> arguments = helperArguments();
    // ASSERT, because the reads below go up to index 10.
    ASSERT_EQ(arguments.size(), 11U);
    EXPECT_EQ(arguments[0], "-m");
    EXPECT_EQ(arguments[1], (dir / "model.bin").string());
    EXPECT_EQ(arguments[2], "-f");
    EXPECT_EQ(arguments[3], (dir / "take.wav").string());
    EXPECT_EQ(arguments[4], "-l");
    EXPECT_EQ(arguments[5], "de");
    EXPECT_EQ(arguments[6], "-otxt");
    EXPECT_EQ(arguments[7], "-of");
    // The output path is given without an extension; the transcript is read from this path with
    // .txt added, as the next test shows.
    EXPECT_EQ(std::filesystem::path(arguments[8]).filename(), "transcript");
    EXPECT_TRUE(std::filesystem::path(arguments[8])
                    .parent_path()
                    .filename()
                    .string()
                    .starts_with("murla-whisper-"));
    EXPECT_EQ((std::vector<std::string>{arguments[9], arguments[10]}),
              (std::vector<std::string>{"-nt", "-np"}));
    EXPECT_FALSE(workFoldersRemain());
}

TEST_F(WhisperTranscriberTest, TranscriptFileWinsOverStandardOutput) {
    // The shell counts arguments from 1, so $9 is arguments[8], the value after -of. Both outputs
    // hold text here, so the result shows which one is preferred, and the spaces around the file's
    // text are trimmed.
    const auto helper =
        script("file", "printf ' from the file ' > \"$9.txt\"; printf 'from stdout'");
    EXPECT_EQ(transcribe(helper).transcript, "from the file");
    EXPECT_FALSE(workFoldersRemain());
}

// An English-only model takes no language, "auto" or any form of English, all as "en", and refuses
// the rest before starting anything. A multilingual model gets the code trimmed and in lower case,
// with a suffix such as "-hant" kept. Values that do not look like a code, such as "-otxt" or "e
// n", become "auto", so a request cannot put an option or a broken word on the command line.
TEST_F(WhisperTranscriberTest, LanguageRules) {
    struct Row {
        const char* modelID;
        std::optional<std::string> requested;
        std::string argument; // empty: refused as unsupported
    };
    const std::vector<Row> rows{
        // First, so that the work folders' parent not existing afterwards shows none was made.
        {"whisper-tiny.en-ggml", "de", ""},
        {"whisper-tiny.en-ggml", " EN-us ", "en"},
        {"whisper-tiny.en-ggml", std::nullopt, "en"},
        {"whisper-tiny.en-ggml", "auto", "en"},
        {"whisper-small", " Auto ", "auto"},
        {"whisper-small", std::nullopt, "auto"},
        {"whisper-small", "DE", "de"},
        {"whisper-small", "zh-hant", "zh-hant"},
        {"whisper-small", "-otxt", "auto"},
        {"whisper-small", "e n", "auto"},
    };
    const auto helper = script("ok", "printf 'words'");
    for (const Row& row : rows) {
        SCOPED_TRACE(std::string(row.modelID) + " " + row.requested.value_or("<none>"));
        // Removed before each row, so that a helper that was not started cannot pass on the
        // arguments of the row before.
        std::filesystem::remove(dir / "arguments");
        if (row.argument.empty()) {
            EXPECT_EQ(failure(helper, row.requested, whisperRecord(row.modelID)),
                      TranscriberCase::unsupportedLanguage);
            // The message names the refused language, so this text fits the one refused row;
            // another such row would need its own expectation.
            EXPECT_EQ(lastError,
                      "The installed Whisper model supports English only, not de. Prepare Parakeet "
                      "or install a multilingual Whisper model.");
            EXPECT_FALSE(std::filesystem::exists(dir / "arguments")); // never started
            EXPECT_FALSE(std::filesystem::exists(dir / "runtime"));   // no folder made
        } else {
            // The result repeats the request unchanged, even when it was absent or was replaced by
            // "auto" for the helper.
            EXPECT_EQ(transcribe(helper, row.requested, whisperRecord(row.modelID)).languageCode,
                      row.requested);
            // Index 5 is the value after -l.
            EXPECT_EQ(helperArguments()[5], row.argument);
        }
    }
}

TEST_F(WhisperTranscriberTest, FailuresCarryTheHelpersWordsAndLeaveNoFolder) {
    // The white space around the helper's standard error is trimmed before it goes into the
    // message.
    EXPECT_EQ(failure(script("three", "printf '  bad audio\\n' >&2; exit 3")),
              TranscriberCase::processFailed);
    EXPECT_EQ(lastError, "Local transcription failed with exit code 3: bad audio");

    // 500 characters of standard error keep their first 300, and a character is never split.
    const std::string longError = std::string(299, 'a') + "\xC3\xA9" + std::string(200, 'b');
    // The script also writes to standard output, which must not be taken as a transcript once the
    // exit code is not zero.
    EXPECT_EQ(failure(script("long", "printf '" + longError + "' >&2; printf 'ignored'; exit 1")),
              TranscriberCase::processFailed);
    EXPECT_EQ(lastError,
              "Local transcription failed with exit code 1: " + std::string(299, 'a') + "\xC3\xA9");

    // Without any standard error the message simply ends after the colon and the space.
    EXPECT_EQ(failure(script("silent", "exit 5")), TranscriberCase::processFailed);
    EXPECT_EQ(lastError, "Local transcription failed with exit code 5: ");

    // The helper exits with 0 but gives nothing except white space, which is an error of its own
    // and not an empty transcript.
    EXPECT_EQ(failure(script("blank", "printf ' \\n \\r\\n'")), TranscriberCase::emptyTranscript);
    EXPECT_EQ(lastError, "Local transcription completed without text.");

    // A helper that cannot be started: the launch error, unchanged.
    EXPECT_THROW(transcribe(script("not-executable", "printf 'x'", false)), std::system_error);

    // A transcript file that is no UTF-8 text is a read error, not a transcript.
    EXPECT_THROW(transcribe(script("bytes", "printf '\\377\\376' > \"$9.txt\"")),
                 std::runtime_error);
    // One check for all the runs above: a bad exit code, an empty text, a failed launch and an
    // unreadable file must each have removed their work folder.
    EXPECT_FALSE(workFoldersRemain());
}

TEST_F(WhisperTranscriberTest, MissingHelperStartsNothing) {
    auto subject = transcriber(std::nullopt);
    try {
        test::runTask(
            subject.transcribe(recording, whisperRecord("whisper-small"), dir / "model.bin", "en"));
        FAIL();
    } catch (const LocalWhisperTranscriberError& error) {
        EXPECT_EQ(error.userMessage(), "Bundled whisper.cpp runtime is unavailable.");
    }
    // The missing helper is noticed before any work folder is made.
    EXPECT_FALSE(std::filesystem::exists(dir / "runtime"));
}

TEST_F(WhisperTranscriberTest, CancellingStopsAHangingHelper) {
    const auto pidFile = dir / "pid";
    // $$ is the shell's own process id, and exec puts sleep in the same process. The noted id is
    // thus the process that must end; without exec, sleep would be a child with another id.
    const auto helper = script("hang", "echo $$ > '" + pidFile.string() + "'; exec sleep 60");
    auto subject = transcriber(helper);
    ManualExecutor executor;
    // Spawned by hand instead of through runTask, because the test has to act while the
    // transcription is still under way.
    auto handle = spawn(
        executor, subject.transcribe(recording, whisperRecord("whisper-small"), dir / "m.bin", {}));
    executor.runUntilIdle();
    // The shell creates the file before echo writes to it, so it can exist and still be empty;
    // std::stoi would throw on that below.
    while (!std::filesystem::exists(pidFile) || test::readFileForTest(pidFile).empty()) {
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    handle.cancel();
    executor.runUntil([&] { return handle.isDone(); });
    EXPECT_THROW(handle.result(), CancellationError);
    const pid_t pid = std::stoi(test::readFileForTest(pidFile));
    // Signal 0 delivers nothing and only asks whether the process exists. A child that has ended
    // but was not waited for would still be found.
    EXPECT_NE(::kill(pid, 0), 0); // gone (and reaped)
    EXPECT_FALSE(workFoldersRemain());
}

TEST_F(WhisperTranscriberTest, HelperIsFoundOnlyInTheInstallLayout) {
    const auto bin = dir / "prefix/bin";
    std::filesystem::create_directories(bin);
    std::filesystem::create_directories(dir / "prefix/libexec/murla");
    // Both folders exist at this point but hold no helper.
    EXPECT_EQ(LocalWhisperExecutableResolver(bin).executablePath(), std::nullopt);

    test::writeFileForTest(dir / "prefix/libexec/murla/murla-whisper-cli", "#!/bin/sh\n");
    EXPECT_EQ(LocalWhisperExecutableResolver(bin).executablePath(), std::nullopt); // not executable
    test::writeFileForTest(dir / "prefix/libexec/murla/whisper-cli", "#!/bin/sh\n");
    std::filesystem::permissions(dir / "prefix/libexec/murla/whisper-cli",
                                 std::filesystem::perms(0755));
    // The first name in libexec is present but not executable, so the search passes over it and
    // takes whisper-cli beside it.
    EXPECT_EQ(LocalWhisperExecutableResolver(bin).executablePath(),
              dir / "prefix/libexec/murla/whisper-cli");

    // A helper under our own name beside the program comes before whisper-cli in libexec, which is
    // still there and executable.
    test::writeFileForTest(bin / "murla-whisper-cli", "#!/bin/sh\n");
    std::filesystem::permissions(bin / "murla-whisper-cli", std::filesystem::perms(0755));
    EXPECT_EQ(LocalWhisperExecutableResolver(bin).executablePath(), bin / "murla-whisper-cli");
}

// Installed in /usr/bin, the program shares its folder with whatever else is installed there.
TEST_F(WhisperTranscriberTest, OurHelperInLibexecWinsOverAnotherWhisperBesideTheProgram) {
    const auto bin = dir / "usr/bin";
    const auto libexec = dir / "usr/libexec/murla";
    std::filesystem::create_directories(bin);
    std::filesystem::create_directories(libexec);
    // All three are executable, so the search order alone decides. Together with the test above:
    // our own name is preferred in either folder, and the general names whisper-cli and main
    // beside the program do not win over it.
    for (const auto& helper : {bin / "whisper-cli", bin / "main", libexec / "murla-whisper-cli"}) {
        test::writeFileForTest(helper, "#!/bin/sh\n");
        std::filesystem::permissions(helper, std::filesystem::perms(0755));
    }
    EXPECT_EQ(LocalWhisperExecutableResolver(bin).executablePath(), libexec / "murla-whisper-cli");
}

#ifdef MURLA_WHISPER_HELPER
TEST_F(WhisperTranscriberTest, RealHelperOnAGeneratedModel) {
    test::TinyWhisperModel model;
    // Unlike the scripts, the real helper reads its input, so the model and the recording are
    // written here, under the names that transcribe and the recording member use.
    model.write(dir / "model.bin");
    test::writeTone(dir / "take.wav", 2.0);
    const LocalWhisperTranscriptionResult result =
        transcribe(MURLA_WHISPER_HELPER, "en", whisperRecord("whisper-tiny.en-ggml"));
    EXPECT_EQ(result, (LocalWhisperTranscriptionResult{"hello", "whisper-tiny.en-ggml",
                                                       "whisper.cpp", "en"}));
    EXPECT_FALSE(workFoldersRemain());
}
#endif

} // namespace
} // namespace murla
