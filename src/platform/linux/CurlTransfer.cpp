/*
 * Runs one HTTP transfer on a libcurl easy handle, blocking the calling thread until it ends or a
 * stop token fires. The owner sets options and request headers first, then calls the run, which
 * drives the handle through a multi handle of its own so that another thread can wake it. Response
 * headers are collected by a callback during the run; the status and the mapped error are read
 * from the easy handle afterwards. Exceptions raised inside callbacks are held back and rethrown
 * once libcurl has returned.
 */
#include "platform/linux/CurlTransfer.hpp"

#include "platform/linux/CurlLibrary.hpp"

#include <cerrno>
#include <cmath>
#include <memory>
#include <stdexcept>
#include <string>
#include <utility>

namespace murla {

namespace {

struct MultiDeleter {
    void operator()(CURLM* multi) const { curl::library().multi_cleanup(multi); }
};

// The explicit length 3 keeps the NUL in the search set. CR or LF would let a value start a header
// line of its own, and NUL would cut the line short where it is passed on as a C string.
bool hasControlBreak(std::string_view text) {
    return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

} // namespace

CurlTransfer::CurlTransfer() {
    // The first transfer loads libcurl.
    easy_ = curl::library().easy_init();
    if (easy_ == nullptr) {
        throw UrlError(UrlError::Case::unknown);
    }
    // Keeps libcurl from using signals for timeouts, which would affect the whole process when
    // transfers run on several threads.
    curl::easy_setopt(easy_, CURLOPT_NOSIGNAL, 1L);
    curl::easy_setopt(easy_, CURLOPT_PROTOCOLS_STR, "http,https");
    curl::easy_setopt(easy_, CURLOPT_REDIR_PROTOCOLS_STR, "http,https");
    // Redirects are off unless the owner turns them on through the handle, as the model downloader
    // does.
    curl::easy_setopt(easy_, CURLOPT_FOLLOWLOCATION, 0L);
    curl::easy_setopt(easy_, CURLOPT_SSL_VERIFYPEER, 1L);
    curl::easy_setopt(easy_, CURLOPT_SSL_VERIFYHOST, 2L);
    curl::easy_setopt(easy_, CURLOPT_HEADERFUNCTION, &CurlTransfer::onHeader);
    // The handle stores this object's address, so the object must stay where it is while the
    // handle can still call back.
    curl::easy_setopt(easy_, CURLOPT_HEADERDATA, this);
}

// The handle goes first because it still points at the header list, which libcurl does not copy.
CurlTransfer::~CurlTransfer() {
    curl::library().easy_cleanup(easy_);
    curl::library().slist_free_all(requestHeaders_);
}

// Builds the new list completely before touching the current one, so a rejected header or a failed
// append leaves the earlier headers in force. A colon in a name is refused because it would move
// the split between name and value: name "A:B" with value "c" would be sent as header "A".
void CurlTransfer::setRequestHeaders(const HttpHeaders& headers) {
    curl_slist* list = nullptr;
    auto append = [&list](const std::string& line) {
        curl_slist* grown = curl::library().slist_append(list, line.c_str());
        if (grown == nullptr) {
            curl::library().slist_free_all(list);
            throw UrlError(UrlError::Case::unknown);
        }
        list = grown;
    };
    for (const auto& [name, value] : headers.fields()) {
        if (name.empty() || hasControlBreak(name) || hasControlBreak(value) ||
            name.find(':') != std::string::npos) {
            curl::library().slist_free_all(list);
            throw UrlError(UrlError::Case::badURL);
        }
        // "Name;" is curl's way of sending a header with an empty value.
        append(value.empty() ? name + ";" : name + ": " + value);
    }
    // A large body would otherwise wait for "100 Continue" first.
    append("Expect:");
    curl::library().slist_free_all(requestHeaders_);
    requestHeaders_ = list;
    curl::easy_setopt(easy_, CURLOPT_HTTPHEADER, requestHeaders_);
}

// Limits the connection phase and, after that, any stretch slower than one byte per second; a long
// download that keeps moving is not cut off. Both values round up and stay at least 1, since
// libcurl reads 0 as "default" or "off". For example, 1.5 gives 1500 ms to connect and 2 s of
// stall, while 0 gives 1 ms and 1 s.
void CurlTransfer::setIdleTimeout(double seconds) {
    const long milliseconds = std::max(1L, static_cast<long>(std::ceil(seconds * 1000)));
    const long wholeSeconds = std::max(1L, static_cast<long>(std::ceil(seconds)));
    curl::easy_setopt(easy_, CURLOPT_CONNECTTIMEOUT_MS, milliseconds);
    curl::easy_setopt(easy_, CURLOPT_LOW_SPEED_LIMIT, 1L);
    curl::easy_setopt(easy_, CURLOPT_LOW_SPEED_TIME, wholeSeconds);
}

CURLcode CurlTransfer::run(std::stop_token stop) {
    if (stop.stop_requested()) {
        throw UrlError(UrlError::Case::cancelled);
    }
    std::unique_ptr<CURLM, MultiDeleter> multi(curl::library().multi_init());
    if (!multi) {
        throw UrlError(UrlError::Case::unknown);
    }
    if (curl::library().multi_add_handle(multi.get(), easy_) != CURLM_OK) {
        throw UrlError(UrlError::Case::unknown);
    }
    // The inner scope ends the stop callback before the multi handle is cleaned up: its destructor
    // waits for a callback running on another thread, so no wakeup can reach a freed handle.
    bool stopped = false;
    {
        // Wakes the poll below at once; the loop also looks at least every 100 ms.
        std::stop_callback wake(stop, [raw = multi.get()] { curl::library().multi_wakeup(raw); });
        int running = 1;
        while (true) {
            if (curl::library().multi_perform(multi.get(), &running) != CURLM_OK) {
                break;
            }
            // Checked after each round of work, so a stop seen here counts as cancelled even if
            // that same round finished the transfer.
            if (stop.stop_requested()) {
                stopped = true;
                break;
            }
            if (running == 0) {
                break;
            }
            curl::library().multi_poll(multi.get(), nullptr, 0, 100, nullptr);
        }
    }
    // Stays a failure unless libcurl reports this handle as done, so a loop that broke off on a
    // multi error cannot look like success.
    CURLcode result = CURLE_FAILED_INIT;
    int queued = 0;
    while (CURLMsg* message = curl::library().multi_info_read(multi.get(), &queued)) {
        if (message->msg == CURLMSG_DONE && message->easy_handle == easy_) {
            result = message->data.result;
        }
    }
    curl::library().multi_remove_handle(multi.get(), easy_);
    // Comes before the other outcomes: a throwing callback makes libcurl stop with a plain write
    // error, and the exception is the real cause. The exchange clears it so that it is thrown
    // once.
    if (callbackFailure_) {
        std::rethrow_exception(std::exchange(callbackFailure_, nullptr));
    }
    if (stopped) {
        throw UrlError(UrlError::Case::cancelled);
    }
    return result;
}

long CurlTransfer::statusCode() const {
    long status = 0;
    curl::easy_getinfo(easy_, CURLINFO_RESPONSE_CODE, &status);
    return status;
}

UrlError CurlTransfer::errorFor(CURLcode code) const {
    long osErrno = 0;
    curl::easy_getinfo(easy_, CURLINFO_OS_ERRNO, &osErrno);
    return UrlError(errorCase(code, osErrno));
}

UrlError::Case CurlTransfer::errorCase(CURLcode code, long osErrno) {
    using C = UrlError::Case;
    switch (code) {
    case CURLE_UNSUPPORTED_PROTOCOL:
        return C::unsupportedURL;
    case CURLE_URL_MALFORMAT:
        return C::badURL;
    case CURLE_COULDNT_RESOLVE_PROXY:
    case CURLE_COULDNT_RESOLVE_HOST:
        return C::cannotFindHost;
    case CURLE_COULDNT_CONNECT:
        // The same curl code covers both cases, so the system error decides: ENETUNREACH means
        // there is no network, while ECONNREFUSED means the host was reached but did not accept.
        return osErrno == ENETUNREACH || osErrno == ENETDOWN ? C::notConnectedToInternet
                                                             : C::cannotConnectToHost;
    case CURLE_OPERATION_TIMEDOUT:
        return C::timedOut;
    case CURLE_ABORTED_BY_CALLBACK:
        return C::cancelled;
    case CURLE_SSL_CONNECT_ERROR:
    case CURLE_SSL_ENGINE_NOTFOUND:
    case CURLE_SSL_ENGINE_SETFAILED:
    case CURLE_SSL_CERTPROBLEM:
    case CURLE_SSL_CIPHER:
    case CURLE_SSL_ENGINE_INITFAILED:
    case CURLE_SSL_CACERT_BADFILE:
    case CURLE_SSL_SHUTDOWN_FAILED:
    case CURLE_SSL_CRL_BADFILE:
    case CURLE_SSL_ISSUER_ERROR:
    case CURLE_SSL_PINNEDPUBKEYNOTMATCH:
    case CURLE_SSL_INVALIDCERTSTATUS:
    case CURLE_SSL_CLIENTCERT:
    case CURLE_USE_SSL_FAILED:
        return C::secureConnectionFailed;
    case CURLE_PEER_FAILED_VERIFICATION:
        return C::serverCertificateUntrusted;
    case CURLE_SEND_ERROR:
    case CURLE_RECV_ERROR:
    case CURLE_PARTIAL_FILE:
    case CURLE_GOT_NOTHING:
    case CURLE_HTTP2:
    case CURLE_HTTP2_STREAM:
    case CURLE_HTTP3:
    case CURLE_QUIC_CONNECT_ERROR:
        return C::networkConnectionLost;
    case CURLE_BAD_CONTENT_ENCODING:
        return C::cannotDecodeContentData;
    case CURLE_TOO_MANY_REDIRECTS:
        return C::httpTooManyRedirects;
    case CURLE_LOGIN_DENIED:
    case CURLE_AUTH_ERROR:
        return C::userAuthenticationRequired;
    case CURLE_WEIRD_SERVER_REPLY:
    case CURLE_RANGE_ERROR:
    case CURLE_BAD_DOWNLOAD_RESUME:
        return C::badServerResponse;
    case CURLE_FILESIZE_EXCEEDED:
        return C::dataLengthExceedsMaximum;
    case CURLE_READ_ERROR:
        return C::fileDoesNotExist;
    // Also what libcurl reports when a write callback takes fewer bytes than offered, so a caller
    // that aborts on purpose has to look at its own reason first.
    case CURLE_WRITE_ERROR:
        return C::cannotWriteToFile;
    case CURLE_REMOTE_ACCESS_DENIED:
        return C::resourceUnavailable;
    default:
        return C::unknown;
    }
}

// The data has no terminating NUL, so the view is built from the length. Returning that length
// tells libcurl to go on; the fallback 0 makes it abort the transfer.
std::size_t CurlTransfer::onHeader(char* data, std::size_t size, std::size_t count,
                                   void* self) noexcept {
    auto* transfer = static_cast<CurlTransfer*>(self);
    const std::size_t length = size * count;
    return transfer->guarded(
        [&] {
            transfer->addHeaderLine(std::string_view(data, length));
            return length;
        },
        std::size_t{0});
}

void CurlTransfer::addHeaderLine(std::string_view line) {
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) {
        line.remove_suffix(1);
    }
    // A status line starts a new response, for example after a redirect or a 100 Continue, so only
    // the last response's headers remain.
    if (line.starts_with("HTTP/")) {
        responseHeaders_ = HttpHeaders();
        return;
    }
    // Splits at the first colon, so "Last-Modified: Tue, 10:00:00" keeps its later colons in the
    // value. The blank line that ends the headers has none and is skipped.
    const auto colon = line.find(':');
    if (colon == std::string_view::npos || colon == 0) {
        return;
    }
    std::string_view value = line.substr(colon + 1);
    while (!value.empty() && (value.front() == ' ' || value.front() == '\t')) {
        value.remove_prefix(1);
    }
    while (!value.empty() && (value.back() == ' ' || value.back() == '\t')) {
        value.remove_suffix(1);
    }
    responseHeaders_.add(line.substr(0, colon), std::string(value));
}

} // namespace murla
