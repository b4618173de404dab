/*
 * Writes one take to disk through libsndfile. create opens the path itself and passes the
 * descriptor on, write appends samples and counts them, and close finishes the file and reports
 * failure. A null sound pointer marks a closed file: write then throws, while close returns
 * quietly.
 */
#include "base/audio/WavRecordingFile.hpp"

#include <sndfile.h>

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <string>
#include <system_error>

namespace murla {

// Closes the file when the owner is dropped without close(). The result of sf_close is lost here,
// so code that must know the file is complete calls close() first.
struct WavRecordingFile::Handle {
    SNDFILE* sound = nullptr;
    ~Handle() {
        if (sound) {
            sf_close(sound); // also closes the descriptor it was opened on
        }
    }
};

namespace {

[[noreturn]] void throwSoundError(SNDFILE* sound, const std::string& what) {
    // libsndfile has no errno of its own; EIO is the honest summary of a failed write.
    throw std::system_error(EIO, std::generic_category(), what + ": " + sf_strerror(sound));
}

} // namespace

WavRecordingFile WavRecordingFile::create(const std::filesystem::path& path) {
    // The file is opened here because sf_open takes neither these flags nor a mode. O_EXCL also
    // means that the unlink below can only follow a file this call created.
    const int descriptor =
        ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (descriptor < 0) {
        throw std::system_error(errno, std::generic_category(), "Cannot create the recording file");
    }
    SF_INFO info{};
    info.samplerate = kSampleRate;
    info.channels = 1;
    info.format = SF_FORMAT_WAV | SF_FORMAT_PCM_16;
    auto handle = std::make_unique<Handle>();
    // SF_TRUE passes the descriptor to libsndfile; after a successful open it must not be closed
    // separately.
    handle->sound = sf_open_fd(descriptor, SFM_WRITE, &info, SF_TRUE);
    if (!handle->sound) {
        // A failed open leaves no handle to ask, so the null handle is used to fetch the library's
        // last error.
        const std::string reason = sf_strerror(nullptr);
        ::close(descriptor);
        ::unlink(path.c_str());
        throw std::system_error(EIO, std::generic_category(),
                                "Cannot create the recording file: " + reason);
    }
    // Both settings act on later writes, so they are made before the object is handed out. With
    // clipping on, a sample of 1.5 is stored as 32767.
    sf_command(handle->sound, SFC_SET_CLIPPING, nullptr, SF_TRUE);
    sf_command(handle->sound, SFC_SET_UPDATE_HEADER_AUTO, nullptr, SF_TRUE);
    return WavRecordingFile(path, std::move(handle));
}

WavRecordingFile::WavRecordingFile(std::filesystem::path path, std::unique_ptr<Handle> handle)
    : path_(std::move(path)), handle_(std::move(handle)) {}

WavRecordingFile::WavRecordingFile(WavRecordingFile&&) noexcept = default;
WavRecordingFile& WavRecordingFile::operator=(WavRecordingFile&&) noexcept = default;
WavRecordingFile::~WavRecordingFile() = default;

void WavRecordingFile::write(std::span<const float> samples) {
    if (!handle_ || !handle_->sound) {
        throw std::system_error(EBADF, std::generic_category(), "The recording file is closed");
    }
    if (samples.empty()) {
        return;
    }
    const auto count = static_cast<sf_count_t>(samples.size());
    const sf_count_t written = sf_writef_float(handle_->sound, samples.data(), count);
    // Counted before the failure check: if 600 of 1000 frames were written, frameCount() grows by
    // 600 and the call still throws.
    if (written > 0) {
        frames_ += written;
    }
    if (written != count) {
        throwSoundError(handle_->sound, "Cannot write the recording file");
    }
}

void WavRecordingFile::close() {
    if (!handle_ || !handle_->sound) {
        return;
    }
    SNDFILE* sound = handle_->sound;
    // Cleared before closing, so the destructor cannot close the same handle again even when
    // sf_close fails. A second close() after such a failure does nothing.
    handle_->sound = nullptr;
    if (sf_close(sound) != 0) {
        throw std::system_error(EIO, std::generic_category(), "Cannot close the recording file");
    }
}

} // namespace murla
