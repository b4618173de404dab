#include "whisper-helper/HelperMain.hpp"

#include "base/FileSystem.hpp"
#include "whisper-helper/HelperArguments.hpp"
#include "whisper-helper/WhisperHelperError.hpp"

#include <filesystem>
#include <ostream>

namespace murla {

int runWhisperHelper(const std::vector<std::string>& tokens, std::ostream& output,
                     std::ostream& error, const HelperTranscriber& transcribe) {
    try {
        const HelperArguments arguments = HelperArguments::parse(tokens);
        const std::string transcript =
            transcribe(*arguments.modelPath, *arguments.audioPath, arguments.language);
        if (arguments.writeTextFile && arguments.outputBasePath) {
            const std::filesystem::path file =
                std::filesystem::absolute(*arguments.outputBasePath + ".txt");
            RealFileSystem& files = RealFileSystem::shared();
            files.createDirectories(file.parent_path());
            // The parent reads the file as soon as this process ends and then deletes it: it
            // needs to be whole, not to survive a power cut (two fsyncs cost a dictation ~20 ms).
            files.replaceWithoutSync(file, transcript);
        }
        output << transcript << '\n' << std::flush;
        return 0;
    } catch (const WhisperHelperError& failure) {
        error << failure.what() << '\n' << std::flush;
        return failure.exitStatus();
    } catch (const std::exception& failure) {
        error << failure.what() << '\n' << std::flush;
        return 1;
    }
}

} // namespace murla
