#include "platform/linux/CurlHttpTransport.hpp"

#include "base/Uri.hpp"
#include "base/async/RunBlocking.hpp"
#include "platform/linux/CurlLibrary.hpp"
#include "platform/linux/CurlTransfer.hpp"
#include "platform/linux/TransferThreads.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cctype>
#include <cstdint>
#include <optional>

namespace murla {

namespace {

class FileDescriptor {
public:
    explicit FileDescriptor(int fd) : fd_(fd) {}
    ~FileDescriptor() {
        if (fd_ >= 0) {
            ::close(fd_);
        }
    }
    FileDescriptor(const FileDescriptor&) = delete;
    FileDescriptor& operator=(const FileDescriptor&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

struct BodySink {
    CurlTransfer* transfer;
    Bytes* body;
    std::optional<std::uint64_t> maximumBytes;
};

std::size_t appendBody(char* data, std::size_t size, std::size_t count, void* target) noexcept {
    auto& sink = *static_cast<BodySink*>(target);
    return sink.transfer->guarded(
        [&] {
            const std::size_t length = size * count;
            if (sink.maximumBytes && sink.body->size() + length > *sink.maximumBytes) {
                throw UrlError(UrlError::Case::dataLengthExceedsMaximum);
            }
            sink.body->insert(sink.body->end(), data, data + length);
            return length;
        },
        std::size_t{0});
}

struct UploadSource {
    CurlTransfer* transfer;
    int fd;
};

std::size_t readFile(char* buffer, std::size_t size, std::size_t count, void* source) noexcept {
    const int fd = static_cast<UploadSource*>(source)->fd;
    const ssize_t got = ::read(fd, buffer, size * count);
    return got < 0 ? CURL_READFUNC_ABORT : static_cast<std::size_t>(got);
}

int seekFile(void* source, curl_off_t offset, int origin) noexcept {
    const int fd = static_cast<UploadSource*>(source)->fd;
    return ::lseek(fd, offset, origin) < 0 ? CURL_SEEKFUNC_FAIL : CURL_SEEKFUNC_OK;
}

std::string lowered(std::string text) {
    for (char& c : text) {
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    }
    return text;
}

struct Origin {
    std::string scheme;
    std::string host;
    std::string port;
    bool operator==(const Origin&) const = default;
};

std::optional<Origin> originOf(const std::string& url) {
    const auto reference = parseUriReference(url);
    if (!reference || !reference->scheme || !reference->authority) {
        return std::nullopt;
    }
    Origin origin{lowered(*reference->scheme), lowered(reference->authority->host), {}};
    origin.port = reference->authority->port.value_or("");
    if (origin.port.empty()) {
        origin.port = origin.scheme == "https" ? "443" : "80";
    }
    return origin;
}

struct Attempt {
    HttpReply reply;
    std::optional<std::string> redirectURL;
};

Attempt performOnce(const HttpRequest& request, const std::optional<std::filesystem::path>& file,
                    std::stop_token stop) {
    CurlTransfer transfer;
    CURL* handle = transfer.handle();
    curl::easy_setopt(handle, CURLOPT_URL, request.url.c_str());
    curl::easy_setopt(handle, CURLOPT_ACCEPT_ENCODING, "gzip");
    transfer.setIdleTimeout(request.timeoutInterval);
    transfer.setRequestHeaders(request.headers);

    std::optional<FileDescriptor> upload;
    UploadSource source{&transfer, -1};
    if (file) {
        upload.emplace(::open(file->c_str(), O_RDONLY | O_CLOEXEC));
        if (upload->get() < 0) {
            throw UrlError(errno == EACCES ? UrlError::Case::noPermissionsToReadFile
                                           : UrlError::Case::fileDoesNotExist);
        }
        struct stat info {};
        if (::fstat(upload->get(), &info) != 0 || !S_ISREG(info.st_mode)) {
            throw UrlError(UrlError::Case::fileDoesNotExist);
        }
        source.fd = upload->get();
        curl::easy_setopt(handle, CURLOPT_POST, 1L);
        curl::easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE,
                          static_cast<curl_off_t>(info.st_size));
        curl::easy_setopt(handle, CURLOPT_READFUNCTION, &readFile);
        curl::easy_setopt(handle, CURLOPT_READDATA, &source);
        curl::easy_setopt(handle, CURLOPT_SEEKFUNCTION, &seekFile);
        curl::easy_setopt(handle, CURLOPT_SEEKDATA, &source);
    } else if (request.body) {
        static const char kEmpty[] = "";
        curl::easy_setopt(handle, CURLOPT_POST, 1L);
        curl::easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE,
                          static_cast<curl_off_t>(request.body->size()));
        curl::easy_setopt(
            handle, CURLOPT_POSTFIELDS,
            request.body->empty() ? kEmpty : reinterpret_cast<const char*>(request.body->data()));
    } else if (request.method == "GET") {
        curl::easy_setopt(handle, CURLOPT_HTTPGET, 1L);
    } else if (request.method == "HEAD") {
        curl::easy_setopt(handle, CURLOPT_NOBODY, 1L);
    }
    if ((file || request.body) ? request.method != "POST"
                               : request.method != "GET" && request.method != "HEAD") {
        curl::easy_setopt(handle, CURLOPT_CUSTOMREQUEST, request.method.c_str());
    }

    Attempt attempt;
    BodySink sink{&transfer, &attempt.reply.body, request.maximumResponseBytes};
    curl::easy_setopt(handle, CURLOPT_WRITEFUNCTION, &appendBody);
    curl::easy_setopt(handle, CURLOPT_WRITEDATA, &sink);
    const CURLcode result = transfer.run(std::move(stop));
    if (result != CURLE_OK) {
        throw transfer.errorFor(result);
    }
    const long status = transfer.statusCode();
    if (status > 0) {
        attempt.reply.response = HttpResponse{static_cast<int>(status), transfer.responseHeaders()};
    }
    char* redirect = nullptr;
    if (curl::easy_getinfo(handle, CURLINFO_REDIRECT_URL, &redirect) == CURLE_OK &&
        redirect != nullptr) {
        attempt.redirectURL = redirect;
    }
    return attempt;
}

HttpReply performFollowingSameOrigin(HttpRequest request, std::optional<std::filesystem::path> file,
                                     const std::stop_token& stop) {
    for (int hop = 0;; ++hop) {
        Attempt attempt = performOnce(request, file, stop);
        const int status = attempt.reply.response ? attempt.reply.response->statusCode : 0;
        const bool redirect =
            status == 301 || status == 302 || status == 303 || status == 307 || status == 308;
        if (!redirect || !attempt.redirectURL || hop >= CurlHttpTransport::kMaxRedirects) {
            return std::move(attempt.reply);
        }
        const auto from = originOf(request.url);
        const auto to = originOf(*attempt.redirectURL);
        if (!from || !to || *from != *to) {
            return std::move(attempt.reply);
        }
        // As browsers do: 303 always, and 301/302 after a POST, continue as a GET without body.
        if (status == 303 || ((status == 301 || status == 302) && request.method == "POST")) {
            request.method = "GET";
            request.body.reset();
            request.headers.remove("Content-Type");
            file.reset();
        }
        request.url = *attempt.redirectURL;
    }
}

} // namespace

CurlHttpTransport::CurlHttpTransport() : threads_(std::make_unique<TransferThreads>()) {}

CurlHttpTransport::~CurlHttpTransport() = default;

Task<HttpReply> CurlHttpTransport::data(HttpRequest request) {
    co_return co_await run(std::move(request), std::nullopt);
}

Task<HttpReply> CurlHttpTransport::upload(HttpRequest request, std::filesystem::path file) {
    co_return co_await run(std::move(request), std::move(file));
}

Task<HttpReply> CurlHttpTransport::run(HttpRequest request,
                                       std::optional<std::filesystem::path> file) {
    auto work = [&request, &file](std::stop_token stop) {
        return performFollowingSameOrigin(request, file, stop);
    };
    try {
        co_return co_await runBlocking(*threads_, work);
    } catch (const CancellationError&) {
    }
    // The task was cancelled before its transfer started.
    throw UrlError(UrlError::Case::cancelled);
}

} // namespace murla
