#include "platform/linux/CurlModelDownloader.hpp"

#include "base/Crypto.hpp"
#include "base/Uri.hpp"
#include "base/Uuid.hpp"
#include "base/async/RunBlocking.hpp"
#include "platform/UrlError.hpp"
#include "platform/linux/CurlLibrary.hpp"
#include "platform/linux/CurlTransfer.hpp"
#include "platform/linux/TrailingFileSha256.hpp"
#include "platform/linux/TransferThreads.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>

namespace murla {

namespace fs = std::filesystem;

namespace {

[[noreturn]] void fail(UrlError::Case reason, std::optional<Bytes> resumeData = std::nullopt) {
    throw LocalModelHTTPDownloadError(std::make_exception_ptr(UrlError(reason)),
                                      std::move(resumeData));
}

class OpenFile {
public:
    explicit OpenFile(int fd) : fd_(fd) {}
    ~OpenFile() { close(); }
    OpenFile(const OpenFile&) = delete;
    OpenFile& operator=(const OpenFile&) = delete;
    int get() const { return fd_; }
    void close() {
        if (fd_ >= 0) {
            ::close(fd_);
            fd_ = -1;
        }
    }

private:
    int fd_;
};

// The staging folder: created 0700 when missing; an existing one must be a real folder of ours.
void prepareStagingFolder(const fs::path& folder) {
    std::error_code ignored;
    fs::create_directories(folder.parent_path(), ignored);
    if (::mkdir(folder.c_str(), 0700) != 0 && errno != EEXIST) {
        fail(UrlError::Case::cannotWriteToFile);
    }
    struct stat info {};
    if (::lstat(folder.c_str(), &info) != 0 || !S_ISDIR(info.st_mode) ||
        info.st_uid != ::geteuid()) {
        fail(UrlError::Case::cannotWriteToFile);
    }
    if ((info.st_mode & 0777) != 0700) {
        ::chmod(folder.c_str(), 0700);
    }
}

bool isSafeFileName(const std::string& name) {
    if (name.empty() || name == "." || name == "..") {
        return false;
    }
    for (const char c : name) {
        const bool ok = (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') ||
                        (c >= '0' && c <= '9') || c == '.' || c == '_' || c == '-';
        if (!ok) {
            return false;
        }
    }
    return true;
}

// An If-Range validator must be strong: a weak ETag is no use, Last-Modified is.
std::optional<std::string> rangeValidator(const LocalModelResumeData& data) {
    if (data.etag && !data.etag->starts_with("W/")) {
        return data.etag;
    }
    return data.lastModified;
}

struct Partial {
    fs::path path;
    std::int64_t offset = 0; // bytes already there
    std::optional<std::string> validator;
};

// Resume data we can trust for this URL, or nothing.
std::optional<Partial> usablePartial(const std::optional<Bytes>& resumeData, const std::string& url,
                                     const fs::path& folder) {
    if (!resumeData) {
        return std::nullopt;
    }
    const auto data = LocalModelResumeData::parse(*resumeData);
    if (!data || data->url != url) {
        return std::nullopt;
    }
    const fs::path partial = fs::path(data->partialPath).lexically_normal();
    if (partial.parent_path() != folder.lexically_normal() ||
        !isSafeFileName(partial.filename().string())) {
        return std::nullopt;
    }
    struct stat info {};
    if (::lstat(partial.c_str(), &info) != 0 || !S_ISREG(info.st_mode) ||
        info.st_size < data->bytesReceived) {
        return std::nullopt;
    }
    auto validator = rangeValidator(*data);
    if (!validator || data->bytesReceived == 0) {
        return std::nullopt;
    }
    return Partial{partial, data->bytesReceived, std::move(validator)};
}

// Everything the write callback needs; lives for one transfer.
struct Sink {
    CurlTransfer* transfer = nullptr;
    int fd = -1;
    std::int64_t offset = 0;   // bytes of the file before this response's body
    std::int64_t received = 0; // body bytes written by this response
    std::int64_t maximumBytes = 0;
    bool resuming = false;
    bool decided = false;  // status seen and the file prepared
    bool keepBody = false; // a 2xx body goes into the file; any other is dropped
    std::optional<UrlError::Case> abortReason;
    std::unique_ptr<TrailingFileSha256> hasher; // hashes the file behind the transfer
    std::int64_t lastReported = 0;
    const LocalModelDownloadProgressHandler* progress = nullptr;
    std::optional<std::int64_t> total;

    std::int64_t fileBytes() const { return offset + received; }
};

// Checks a 206's Content-Range: "bytes <first>-<last>/<size>" with first equal to our offset.
bool rangeStartsAt(const std::optional<std::string>& contentRange, std::int64_t offset) {
    if (!contentRange) {
        return false;
    }
    const std::string expected = "bytes " + std::to_string(offset) + "-";
    return contentRange->starts_with(expected);
}

void decide(Sink& sink) {
    sink.decided = true;
    const long status = sink.transfer->statusCode();
    sink.keepBody = status >= 200 && status <= 299;
    if (!sink.keepBody) {
        return;
    }
    if (sink.resuming && status == 206) {
        if (!rangeStartsAt(sink.transfer->responseHeaders().value("Content-Range"), sink.offset)) {
            // The server's bytes would not join ours.
            sink.abortReason = UrlError::Case::cannotDecodeRawData;
        }
    } else if (sink.offset > 0) {
        // The whole file again: start over. The old hash stops reading before the bytes go.
        sink.hasher.reset();
        if (::ftruncate(sink.fd, 0) != 0 || ::lseek(sink.fd, 0, SEEK_SET) != 0) {
            sink.abortReason = UrlError::Case::cannotWriteToFile;
        }
        sink.offset = 0;
        sink.hasher = std::make_unique<TrailingFileSha256>(sink.fd);
    }
    curl_off_t length = -1;
    curl::easy_getinfo(sink.transfer->handle(), CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    if (length >= 0) {
        sink.total = sink.offset + length;
    }
    if (sink.maximumBytes > 0 && sink.total && *sink.total > sink.maximumBytes) {
        sink.abortReason = UrlError::Case::dataLengthExceedsMaximum;
    }
}

std::size_t writeBodyChunk(Sink& sink, char* data, std::size_t length) {
    if (!sink.decided) {
        decide(sink);
    }
    if (sink.abortReason) {
        return 0;
    }
    if (!sink.keepBody) {
        return length;
    }
    if (sink.maximumBytes > 0 &&
        sink.fileBytes() + static_cast<std::int64_t>(length) > sink.maximumBytes) {
        sink.abortReason = UrlError::Case::dataLengthExceedsMaximum;
        return 0;
    }
    std::size_t done = 0;
    while (done < length) {
        const ssize_t wrote = ::write(sink.fd, data + done, length - done);
        if (wrote < 0) {
            if (errno == EINTR) {
                continue;
            }
            sink.abortReason = UrlError::Case::cannotWriteToFile;
            return 0;
        }
        done += static_cast<std::size_t>(wrote);
    }
    sink.received += static_cast<std::int64_t>(length);
    sink.hasher->advance(sink.fileBytes());
    if (*sink.progress &&
        sink.fileBytes() - sink.lastReported >= CurlModelDownloader::kProgressStepBytes) {
        sink.lastReported = sink.fileBytes();
        (*sink.progress)(sink.fileBytes(), sink.total);
    }
    return length;
}

// What libcurl calls: the hash, the progress handler and the file writes may throw, and nothing
// may cross curl, so the transfer keeps the exception and stops.
std::size_t writeBody(char* data, std::size_t size, std::size_t count, void* target) noexcept {
    auto& sink = *static_cast<Sink*>(target);
    return sink.transfer->guarded([&] { return writeBodyChunk(sink, data, size * count); },
                                  std::size_t{0});
}

// The file a body goes to, open for reading and writing.
struct StagingFile {
    fs::path path;
    int fd = -1;
};

// The partial file cut back to the bytes a resume keeps, or, when there is none or it cannot be
// reopened (then `partial` is reset), a new file in `partialDirectory`. Read and write: the hash
// reads the file back as it grows.
StagingFile openStagingFile(std::optional<Partial>& partial, const fs::path& partialDirectory) {
    if (partial) {
        int fd = ::open(partial->path.c_str(), O_RDWR | O_NOFOLLOW | O_CLOEXEC);
        if (fd >= 0 && (::ftruncate(fd, partial->offset) != 0 ||
                        ::lseek(fd, partial->offset, SEEK_SET) != partial->offset)) {
            ::close(fd);
            fd = -1;
        }
        if (fd >= 0) {
            return {partial->path, fd};
        }
        partial.reset();
    }
    fs::path path = partialDirectory / ("download-" + Uuid::random().string() + ".part");
    const int fd = ::open(path.c_str(), O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
    if (fd < 0) {
        fail(UrlError::Case::cannotWriteToFile);
    }
    return {std::move(path), fd};
}

// The write side of a transfer into `fd`, after the bytes a resume of `partial` keeps. Those are
// hashed first, read back like the rest.
std::unique_ptr<Sink> makeSink(int fd, const std::optional<Partial>& partial,
                               std::int64_t maximumBytes,
                               const LocalModelDownloadProgressHandler& progress) {
    auto sink = std::make_unique<Sink>();
    sink->maximumBytes = maximumBytes;
    sink->progress = &progress;
    sink->fd = fd;
    sink->offset = partial ? partial->offset : 0;
    sink->resuming = partial.has_value();
    sink->lastReported = sink->offset;
    sink->hasher = std::make_unique<TrailingFileSha256>(fd, sink->offset);
    return sink;
}

// A GET of `url` that follows redirects (to plain http only when it started on loopback http),
// asks for the rest of `partial` when resuming, and hands the body to `sink`.
void configureTransfer(CurlTransfer& transfer, const std::string& url, bool loopbackHttp,
                       const std::optional<Partial>& partial, Sink& sink) {
    CURL* handle = transfer.handle();
    curl::easy_setopt(handle, CURLOPT_URL, url.c_str());
    curl::easy_setopt(handle, CURLOPT_FOLLOWLOCATION, 1L);
    curl::easy_setopt(handle, CURLOPT_MAXREDIRS, CurlModelDownloader::kMaxRedirects);
    curl::easy_setopt(handle, CURLOPT_REDIR_PROTOCOLS_STR, loopbackHttp ? "http,https" : "https");
    curl::easy_setopt(handle, CURLOPT_HTTPGET, 1L);
    // Larger writes: fewer callbacks, and the hash runs over bigger blocks.
    curl::easy_setopt(handle, CURLOPT_BUFFERSIZE, 512L * 1024);
    transfer.setIdleTimeout(60);
    HttpHeaders headers;
    if (partial) {
        // libcurl keeps its own copy of a string option.
        const std::string range = std::to_string(partial->offset) + "-";
        curl::easy_setopt(handle, CURLOPT_RANGE, range.c_str());
        headers.set("If-Range", *partial->validator);
    }
    transfer.setRequestHeaders(headers);
    curl::easy_setopt(handle, CURLOPT_WRITEFUNCTION, &writeBody);
    curl::easy_setopt(handle, CURLOPT_WRITEDATA, &sink);
}

} // namespace

CurlModelDownloader::CurlModelDownloader(fs::path partialDirectory,
                                         LocalModelDownloadProgressHandler progressHandler)
    : partialDirectory_(std::move(partialDirectory)), progressHandler_(std::move(progressHandler)),
      threads_(std::make_unique<TransferThreads>()) {}

CurlModelDownloader::~CurlModelDownloader() = default;

LocalModelHTTPDownloaderFactory CurlModelDownloader::factory(fs::path partialDirectory) {
    return [partialDirectory](LocalModelDownloadProgressHandler handler) {
        return std::make_unique<CurlModelDownloader>(partialDirectory, std::move(handler));
    };
}

LocalModelHTTPDownloaderFactory systemModelDownloaderFactory(fs::path partialDirectory) {
    return CurlModelDownloader::factory(std::move(partialDirectory));
}

Task<LocalModelHTTPDownloadResult> CurlModelDownloader::download(std::string url,
                                                                 std::optional<Bytes> resumeData,
                                                                 std::int64_t maximumBytes) {
    auto work = [this, &url, &resumeData, maximumBytes](std::stop_token stop) {
        return perform(url, resumeData, maximumBytes, stop);
    };
    try {
        co_return co_await runBlocking(*threads_, work);
    } catch (const CancellationError&) {
    }
    // Cancelled before the transfer started: nothing moved, the given resume data still holds.
    throw LocalModelHTTPDownloadError(std::make_exception_ptr(UrlError(UrlError::Case::cancelled)),
                                      resumeData);
}

LocalModelHTTPDownloadResult CurlModelDownloader::perform(const std::string& url,
                                                          const std::optional<Bytes>& resumeData,
                                                          std::int64_t maximumBytes,
                                                          std::stop_token stop) {
    const auto reference = parseUriReference(url);
    if (!reference || !reference->scheme || !reference->authority) {
        fail(UrlError::Case::badURL);
    }
    if (!isHttpsOrLoopbackHttp(*reference)) {
        fail(UrlError::Case::unsupportedURL);
    }
    const bool loopbackHttp = *reference->scheme == "http";
    prepareStagingFolder(partialDirectory_);

    std::optional<Partial> partial = usablePartial(resumeData, url, partialDirectory_);
    const StagingFile staging = openStagingFile(partial, partialDirectory_);
    const fs::path& path = staging.path;
    const int fd = staging.fd;
    OpenFile file(fd);
    const auto sink = makeSink(fd, partial, maximumBytes, progressHandler_);
    // Declared after the file: on every way out the hash stops reading before the file closes.
    struct StopHash {
        Sink& sink;
        ~StopHash() { sink.hasher.reset(); }
    } stopHash{*sink};

    auto discard = [&] {
        sink->hasher.reset();
        file.close();
        std::error_code ignored;
        fs::remove(path, ignored);
    };

    CurlTransfer transfer;
    sink->transfer = &transfer;
    configureTransfer(transfer, url, loopbackHttp, partial, *sink);

    // Resume data for what is on disk now, when the server gave us a way to validate it.
    auto resumeDataNow = [&]() -> std::optional<Bytes> {
        if (!sink->keepBody || sink->fileBytes() <= 0 || ::fsync(fd) != 0) {
            return std::nullopt;
        }
        const HttpHeaders& response = transfer.responseHeaders();
        LocalModelResumeData data{url, path.string(), sink->fileBytes(), response.value("ETag"),
                                  response.value("Last-Modified")};
        if (!rangeValidator(data)) {
            return std::nullopt;
        }
        return data.encoded();
    };

    // A stopped transfer, or a callback of ours that threw (the progress handler, the hash):
    // the bytes on disk are kept for a resume when they can be, as for any failed transfer.
    auto failWith = [&](std::exception_ptr error) {
        auto leftOver = resumeDataNow();
        if (!leftOver) {
            discard();
        }
        throw LocalModelHTTPDownloadError(std::move(error), std::move(leftOver));
    };
    CURLcode result = CURLE_OK;
    try {
        result = transfer.run(stop);
    } catch (...) {
        failWith(std::current_exception());
    }
    if (result != CURLE_OK) {
        if (sink->abortReason) {
            discard();
            fail(*sink->abortReason);
        }
        auto leftOver = resumeDataNow();
        if (!leftOver) {
            discard();
        }
        throw LocalModelHTTPDownloadError(std::make_exception_ptr(transfer.errorFor(result)),
                                          std::move(leftOver));
    }
    if (!sink->decided) {
        decide(*sink); // an empty body
        if (sink->abortReason) {
            discard();
            fail(*sink->abortReason);
        }
    }
    const long status = transfer.statusCode();
    if (sink->keepBody) {
        if (::fsync(fd) != 0) {
            discard();
            fail(UrlError::Case::cannotWriteToFile);
        }
        if (progressHandler_) {
            try {
                progressHandler_(sink->fileBytes(), sink->total);
            } catch (...) {
                failWith(std::current_exception());
            }
        }
    }
    LocalModelHTTPDownloadResult downloaded;
    if (sink->keepBody) {
        try {
            downloaded.sha256Hex = sink->hasher->finishHex();
        } catch (const std::system_error&) {
            // The file could not be read back: its bytes cannot be vouched for.
            discard();
            fail(UrlError::Case::cannotWriteToFile);
        }
    }
    sink->hasher.reset();
    file.close();
    downloaded.temporaryPath = path;
    if (status > 0) {
        downloaded.statusCode = static_cast<int>(status);
    }
    return downloaded;
}

} // namespace murla
