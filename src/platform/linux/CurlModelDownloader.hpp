#pragma once

// Model file downloads on libcurl. Bytes go straight into a private staging folder (0700, ours
// alone), are hashed with SHA-256 as they arrive, and stay there as a partial file when a transfer
// stops, so a later attempt can ask for the rest (Range and If-Range). A 206 whose Content-Range
// starts where our bytes end is appended; a 200 means the server sent the whole file again, which
// then replaces the partial bytes; any other status comes back to the caller with an empty file.
//
// Safety: https only (http only for loopback hosts), at most five redirects and never to another
// scheme, TLS verification on, and a body larger than the size the caller expects is aborted, so
// a wrong or hostile server cannot fill the disk. Stored resume data is checked again before use:
// its URL must be the requested one and its partial file a regular file (no symlink) directly in
// the staging folder holding at least the bytes it claims; otherwise the download starts afresh.

#include "platform/LocalModelHTTPDownloading.hpp"

#include <filesystem>
#include <memory>
#include <stop_token>

namespace murla {

class TransferThreads;

class CurlModelDownloader final : public LocalModelHTTPDownloading {
public:
    static constexpr long kMaxRedirects = 5;
    // Progress is reported at most once per this many bytes (and at the end).
    static constexpr std::int64_t kProgressStepBytes = 256 * 1024;

    CurlModelDownloader(std::filesystem::path partialDirectory,
                        LocalModelDownloadProgressHandler progressHandler);
    ~CurlModelDownloader() override;

    Task<LocalModelHTTPDownloadResult> download(std::string url, std::optional<Bytes> resumeData,
                                                std::int64_t maximumBytes) override;

    // A factory for the download manager: every attempt gets a downloader on this folder.
    static LocalModelHTTPDownloaderFactory factory(std::filesystem::path partialDirectory);

private:
    LocalModelHTTPDownloadResult perform(const std::string& url,
                                         const std::optional<Bytes>& resumeData,
                                         std::int64_t maximumBytes, std::stop_token stop);

    std::filesystem::path partialDirectory_;
    LocalModelDownloadProgressHandler progressHandler_;
    std::unique_ptr<TransferThreads> threads_;
};

} // namespace murla
