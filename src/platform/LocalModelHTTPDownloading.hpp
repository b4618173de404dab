#pragma once

// The port through which model files are downloaded: one object per transfer attempt, made by a
// factory with the progress handler of that download. The Linux backend is libcurl; tests use
// scripted stand-ins.
//
// Resume data is our own small JSON document, {"url", "partialPath", "bytesReceived", "etag",
// "lastModified"}: where the bytes received so far lie and what validates them. It exists only
// when some bytes arrived and the server sent a validator (ETag or Last-Modified), so a resumed
// request can ask for the rest with Range and If-Range. Stored resume data is outside input: the
// downloader checks it again against the partial folder and the requested URL before using it.
//
// Threads: download() never blocks the caller; the transfer runs on a thread of the downloader's
// own and the awaiting task resumes on the executor it awaited from. The progress handler runs on
// that transfer thread. A progress handler that throws ends the download: the transfer stops,
// the partial file is kept or removed as for any failed transfer, and download() throws
// LocalModelHTTPDownloadError with the handler's exception as its underlying error.

#include "base/Bytes.hpp"
#include "base/async/Task.hpp"

#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace murla {

struct LocalModelResumeData {
    std::string url;
    std::string partialPath;
    std::int64_t bytesReceived = 0;
    std::optional<std::string> etag;
    std::optional<std::string> lastModified;

    bool operator==(const LocalModelResumeData&) const = default;

    Bytes encoded() const;
    // The document when the bytes are one: a JSON object with a non-empty "url", a non-empty
    // "partialPath" and a whole "bytesReceived" of 0 or more; otherwise nothing.
    static std::optional<LocalModelResumeData> parse(const Bytes& bytes);
};

struct LocalModelResumeDataValidator {
    static bool isLikelyResumeData(const Bytes& bytes) {
        return LocalModelResumeData::parse(bytes).has_value();
    }
};

// A finished transfer: the file (owned by the caller from now on), the final HTTP status and the
// SHA-256 of the file's bytes, computed while they arrived.
struct LocalModelHTTPDownloadResult {
    std::filesystem::path temporaryPath;
    std::optional<int> statusCode; // absent when the peer did not answer in HTTP
    std::optional<std::string> sha256Hex;
};

// A transfer that failed or was cancelled, with the resume data it left (if any).
class LocalModelHTTPDownloadError : public std::exception {
public:
    LocalModelHTTPDownloadError(std::exception_ptr underlying, std::optional<Bytes> resumeData);

    const std::exception_ptr& underlying() const { return underlying_; }
    const std::optional<Bytes>& resumeData() const { return resumeData_; }

    // "Download paused. Try again to resume." with resume data, else the underlying error's text.
    std::string userMessage() const { return message_; }
    const char* what() const noexcept override { return message_.c_str(); }

private:
    std::exception_ptr underlying_;
    std::optional<Bytes> resumeData_;
    std::string message_;
};

// Completed bytes and the expected total (absent when unknown). Called on the transfer's thread,
// never on the main thread; it must not block.
using LocalModelDownloadProgressHandler =
    std::function<void(std::int64_t completed, std::optional<std::int64_t> total)>;

class LocalModelHTTPDownloading {
public:
    virtual ~LocalModelHTTPDownloading() = default;

    // Fetches `url`, from `resumeData` when it is usable. `maximumBytes` > 0 caps the file: a
    // larger body is aborted and reported as a failure. Cancelling the awaiting task stops the
    // transfer and leaves resume data when it can. A non-2xx status is no failure here: the
    // caller checks it. Throws LocalModelHTTPDownloadError.
    virtual Task<LocalModelHTTPDownloadResult>
    download(std::string url, std::optional<Bytes> resumeData, std::int64_t maximumBytes) = 0;
};

using LocalModelHTTPDownloaderFactory =
    std::function<std::unique_ptr<LocalModelHTTPDownloading>(LocalModelDownloadProgressHandler)>;

// The system's downloader (libcurl), staging its files in `partialDirectory`, for the composition
// root and the tests that download from real servers; defined by the Linux backend, so only what
// links that backend can call it.
LocalModelHTTPDownloaderFactory
systemModelDownloaderFactory(std::filesystem::path partialDirectory);

} // namespace murla
