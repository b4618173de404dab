// The helper's command line, outputs and exit statuses, its audio decoding, and whole runs of the
// program on generated models.

#include "platform/ProcessRunner.hpp"
#include "support/TempDir.hpp"
#include "support/speech/TestAudio.hpp"
#include "support/speech/TinyWhisperModel.hpp"
#include "whisper-helper/AudioSamples.hpp"
#include "whisper-helper/HelperArguments.hpp"
#include "whisper-helper/HelperMain.hpp"
#include "whisper-helper/WhisperHelperError.hpp"
#include "whisper-helper/WhisperTranscription.hpp"

#include <gtest/gtest.h>

#include <sndfile.h>

#include <cmath>
#include <sstream>

namespace murla {
namespace {

// Held as a std::string so that the string literals below can be joined to it with +.
const std::string kUsage = HelperArguments::kUsage;

struct HelperRun {
    int status;
    std::string output;
    std::string error;
};

// Passes a lambda in place of the speech engine, so parsing, output and exit status are exercised
// without a model or audio file. When `calls` is given, it is overwritten with the model, audio
// and language the engine received.
HelperRun runWithFakeEngine(const std::vector<std::string>& tokens,
                            std::vector<std::string>* calls = nullptr) {
    std::ostringstream output;
    std::ostringstream error;
    const int status = runWhisperHelper(
        tokens, output, error,
        [&](const std::string& model, const std::string& audio, const std::string& language) {
            if (calls != nullptr) {
                *calls = {model, audio, language};
            }
            return std::string("Hello, world.");
        });
    return {status, output.str(), error.str()};
}

TEST(WhisperHelperCommandLine, RefusedCommandLinesExitWithTwoAndTheUsage) {
    // Several rows fix which complaint comes first. An empty value counts as a missing one, a
    // trailing -m is reported as lacking its value, and -h gives the plain usage even though -f is
    // absent. Asking for help also ends with status 2 and writes to the error stream.
    const std::vector<std::pair<std::vector<std::string>, std::string>> rows{
        {{}, "Missing -m <model-path>.\n" + kUsage},
        {{"-m", "model.bin"}, "Missing -f <audio-path>.\n" + kUsage},
        {{"-m", "", "-f", "a.wav"}, "Missing -m <model-path>.\n" + kUsage},
        {{"-f", "a.wav", "-m"}, "Missing value for -m.\n" + kUsage},
        {{"-m", "model.bin", "-f", "a.wav", "-l"}, "Missing value for -l.\n" + kUsage},
        {{"-x"}, "Unknown argument: -x\n" + kUsage},
        {{"-m", "model.bin", "-f", "a.wav", "--model=x"}, "Unknown argument: --model=x\n" + kUsage},
        {{"--help"}, kUsage},
        {{"-m", "model.bin", "-h"}, kUsage},
    };
    for (const auto& [tokens, message] : rows) {
        const HelperRun run = runWithFakeEngine(tokens);
        EXPECT_EQ(run.status, 2) << message;
        // The program ends its message with one more newline, which the rows leave out.
        EXPECT_EQ(run.error, message + "\n");
        EXPECT_EQ(run.output, "");
    }
}

TEST(WhisperHelperCommandLine, ValuesAreTheNextTokenAndLaterOnesWin) {
    // An option takes the next token whatever it looks like, so -m gets "-f" as its model path.
    // The following -f then reads a.wav, which the later -f replaces with b.wav.
    const HelperArguments arguments =
        HelperArguments::parse({"-m", "-f", "-f", "a.wav", "-l", "de", "-nt", "-np", "-f", "b.wav",
                                "-otxt", "-of", "out/t"});
    EXPECT_EQ(arguments, (HelperArguments{"-f", "b.wav", "out/t", true, "de"}));
    // Without -l the language is "en".
    EXPECT_EQ(HelperArguments::parse({"-m", "m", "-f", "a"}).language, "en");

    std::vector<std::string> calls;
    const HelperRun run = runWithFakeEngine({"-m", "m.bin", "-f", "a.wav", "-l", "auto"}, &calls);
    EXPECT_EQ(run.status, 0);
    EXPECT_EQ(run.output, "Hello, world.\n");
    EXPECT_EQ(run.error, "");
    EXPECT_EQ(calls, (std::vector<std::string>{"m.bin", "a.wav", "auto"}));
}

TEST(WhisperHelperCommandLine, TranscriptFileIsWrittenOnlyWithBothOptions) {
    test::TempDir dir;
    // The folders x and y do not exist yet, so this passes only if the missing parents are
    // created. The ".txt" ending is added to the given base.
    const std::string base = (dir / "x/y/transcript").string();
    EXPECT_EQ(runWithFakeEngine({"-m", "m", "-f", "a", "-otxt", "-of", base}).status, 0);
    EXPECT_EQ(test::readFileForTest(base + ".txt"), "Hello, world.");

    const std::string other = (dir / "only-of/transcript").string();
    EXPECT_EQ(runWithFakeEngine({"-m", "m", "-f", "a", "-of", other}).status, 0);
    EXPECT_FALSE(std::filesystem::exists(other + ".txt"));

    // A folder that cannot be made is an error of its own: status 1, nothing printed.
    test::writeFileForTest(dir / "blocker", "file");
    // "blocker" is a regular file, so it cannot serve as the folder for t.txt. The empty output
    // below also means that the transcript must be saved before it is printed.
    const HelperRun blocked =
        runWithFakeEngine({"-m", "m", "-f", "a", "-otxt", "-of", (dir / "blocker/t").string()});
    EXPECT_EQ(blocked.status, 1);
    EXPECT_EQ(blocked.output, "");
    EXPECT_FALSE(blocked.error.empty());
}

TEST(WhisperHelperCommandLine, ErrorCasesMapToTheirStatuses) {
    // These cases use statuses 3 to 6. Status 2 belongs to refused command lines, and status 1 to
    // other failures such as a folder that cannot be made.
    const std::vector<std::pair<WhisperHelperError, std::pair<int, std::string>>> rows{
        {WhisperHelperError::audioConversion("Audio contains no samples."),
         {3, "Audio conversion failed: Audio contains no samples."}},
        {WhisperHelperError::modelLoadFailed("dir/m.bin"),
         {4, "Unable to load Whisper model: dir/m.bin"}},
        {WhisperHelperError::transcriptionFailed(-7),
         {5, "Whisper transcription failed with code -7"}},
        {WhisperHelperError::emptyTranscript(), {6, "Whisper completed without text."}},
    };
    for (const auto& [error, expected] : rows) {
        EXPECT_EQ(error.exitStatus(), expected.first);
        EXPECT_EQ(std::string(error.what()), expected.second);
    }
}

TEST(WhisperTranscriptionText, SegmentsAreJoinedAndBlanksNormalised) {
    // Runs of blanks shrink to one space and the ends are trimmed; a no-break space counts as a
    // blank. Input made only of blanks gives an empty string.
    EXPECT_EQ(joinedTranscript({" Hello,", " world.\n"}), "Hello, world.");
    EXPECT_EQ(joinedTranscript({"a\t\t b", "\u00A0c"}), "a b c");
    EXPECT_EQ(joinedTranscript({" ", "\n"}), "");
    // The rows fit the processor count less two, held between 2 and 8: 5 gives 3, 10 gives 8, and
    // 16 stays at 8. A count of 0, which the standard library reports when the number is unknown,
    // gives 2.
    for (const auto& [processors, threads] :
         std::vector<std::pair<unsigned, int>>{{0, 2}, {4, 2}, {5, 3}, {10, 8}, {16, 8}}) {
        EXPECT_EQ(whisperThreadCount(processors), threads) << processors;
    }
}

// Sums the squares in double to limit rounding over many samples. An empty vector gives 0 instead
// of dividing by zero.
float rootMeanSquare(const std::vector<float>& samples) {
    double sum = 0;
    for (float sample : samples) {
        sum += static_cast<double>(sample) * sample;
    }
    return samples.empty()
               ? 0.0F
               : static_cast<float>(std::sqrt(sum / static_cast<double>(samples.size())));
}

TEST(WhisperHelperAudio, FilesOfAnyRateAndLayoutBecome16kMono) {
    test::TempDir dir;
    // 16 kHz mono is taken as it is: the 16-bit samples as floats.
    test::writeTone(dir / "plain.wav", 1.0);
    const std::vector<float> plain = pcmSamples16kMono(dir / "plain.wav");
    // This has to be an ASSERT, because the next line indexes the vector and must not run on a
    // shorter one.
    ASSERT_EQ(plain.size(), 16000U);
    // Sample 10 of the 440 Hz tone is 0.5 * sin(1.728), about 0.494. One 16-bit step is about
    // 0.00003, so the tolerance leaves room for rounding to whole steps.
    EXPECT_NEAR(plain[10], 0.5F * std::sin(2 * M_PI * 440.0 * 10 / 16000), 1e-4);

    struct Row {
        const char* name;
        int rate;
        test::AudioContainer container;
        std::size_t tolerance; // frames; MP3 adds encoder padding
    };
    for (const Row& row : {Row{"wav 44.1 kHz stereo", 44100, test::AudioContainer::wav, 2},
                           Row{"flac 48 kHz stereo", 48000, test::AudioContainer::flac, 2},
                           Row{"mp3 44.1 kHz stereo", 44100, test::AudioContainer::mp3, 2000}}) {
        SCOPED_TRACE(row.name);
        // Two rows share the rate 44100, and the extension keeps their files apart.
        const auto file = dir / (std::string("tone-") + std::to_string(row.rate) + "." +
                                 (row.container == test::AudioContainer::mp3    ? "mp3"
                                  : row.container == test::AudioContainer::flac ? "flac"
                                                                                : "wav"));
        test::writeTone(file, 1.0, row.rate, 2, row.container);
        const std::vector<float> samples = pcmSamples16kMono(file);
        // One second at any source rate should give about 16000 frames. The MP3 row accepts 14000
        // to 18000.
        EXPECT_NEAR(static_cast<double>(samples.size()), 16000.0,
                    static_cast<double>(row.tolerance));
        // Both channels carry the tone, so the average keeps its level: half scale, RMS 0.354.
        EXPECT_NEAR(rootMeanSquare(samples), 0.3536F, 0.03F);
    }

    // A missing file must raise the narrower std::system_error, which carries the system's error
    // code. It derives from std::runtime_error, the type expected below for a file that exists but
    // holds no audio.
    EXPECT_THROW(pcmSamples16kMono(dir / "missing.wav"), std::system_error);
    test::writeFileForTest(dir / "text.wav", "not audio at all");
    EXPECT_THROW(pcmSamples16kMono(dir / "text.wav"), std::runtime_error);
}

#ifdef MURLA_WHISPER_HELPER
// The program itself, as the application starts it.
class WhisperHelperProgram : public ::testing::Test {
protected:
    ProcessResult helper(const std::vector<std::string>& arguments) {
        return systemProcessRunner().run(MURLA_WHISPER_HELPER, arguments, dir.path(), {});
    }

    test::TempDir dir;
};

TEST_F(WhisperHelperProgram, TranscribesWithAGeneratedModel) {
    test::TinyWhisperModel model;
    model.write(dir / "hello.bin");
    test::writeTone(dir / "speech.wav", 2.0);
    // The folder "work" is not made here, so the program has to create it.
    const std::string base = (dir / "work/transcript").string();
    const ProcessResult result =
        helper({"-m", (dir / "hello.bin").string(), "-f", (dir / "speech.wav").string(), "-l", "en",
                "-otxt", "-of", base, "-nt", "-np"});
    // The comparison covers exit code, output and error stream together, so any stray logging on
    // the error stream fails it. The printed text ends with a newline, while the saved file does
    // not.
    EXPECT_EQ(result, (ProcessResult{0, "hello\n", ""}));
    EXPECT_EQ(test::readFileForTest(base + ".txt"), "hello");

    // With a blank first token the model loads and runs but yields no text, which ends in status 6
    // rather than in an empty success.
    test::TinyWhisperModel blank;
    blank.firstToken = test::TinyWhisperModel::kBlank;
    blank.write(dir / "blank.bin");
    EXPECT_EQ(helper({"-m", (dir / "blank.bin").string(), "-f", (dir / "speech.wav").string()}),
              (ProcessResult{6, "", "Whisper completed without text.\n"}));
}

TEST_F(WhisperHelperProgram, FailuresEndWithTheirStatusAndOneMessage) {
    // A tone of zero seconds gives an audio file without samples, which is a different failure
    // from a missing file.
    test::writeTone(dir / "empty.wav", 0.0);
    test::writeTone(dir / "speech.wav", 2.0);
    test::writeFileForTest(dir / "broken.bin", "not a model");
    const std::string missingAudio = (dir / "missing.wav").string();

    EXPECT_EQ(helper({}).exitCode, 2);
    // Both the model and the audio are unusable here, and status 3 shows that the audio is decoded
    // before the model is loaded. The next check uses good audio, so the same model now leads to
    // status 4.
    EXPECT_EQ(helper({"-m", "broken.bin", "-f", (dir / "empty.wav").string()}),
              (ProcessResult{3, "", "Audio conversion failed: Audio contains no samples.\n"}));
    EXPECT_EQ(helper({"-m", "broken.bin", "-f", (dir / "speech.wav").string()}),
              (ProcessResult{4, "", "Unable to load Whisper model: broken.bin\n"}));
    // A missing audio file surfaces as a system error, not as one of the helper's own cases, hence
    // status 1. Only the system's part of the message is searched for, leaving the words around it
    // free.
    const ProcessResult unreadable = helper({"-m", "broken.bin", "-f", missingAudio});
    EXPECT_EQ(unreadable.exitCode, 1);
    EXPECT_NE(unreadable.standardError.find("No such file or directory"), std::string::npos);
}
#endif

} // namespace
} // namespace murla
