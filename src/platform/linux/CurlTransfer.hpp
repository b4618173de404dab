#pragma once

// One libcurl transfer, run to its end on the calling thread and stoppable from any other within
// a tenth of a second. The handle starts with the settings every transfer of ours keeps: http and
// https only (redirects too), TLS peer and host verification on, no redirects followed by curl
// itself, no cookie engine, no signals, and never verbose output or a debug callback (either
// would print headers, tokens included). Response header fields are collected per response.
//
// No exception may cross libcurl: every callback handed to it is a noexcept function that runs
// its work through `guarded`, which keeps what the work throws and hands curl the callback's
// abort value instead; run() throws the kept exception once curl has returned.

#include "platform/HttpTransport.hpp"
#include "platform/UrlError.hpp"

#include <curl/curl.h>

#include <exception>
#include <stop_token>

namespace murla {

class CurlTransfer {
public:
    CurlTransfer();
    ~CurlTransfer();
    CurlTransfer(const CurlTransfer&) = delete;
    CurlTransfer& operator=(const CurlTransfer&) = delete;

    CURL* handle() const { return easy_; }

    // Request header fields; CR, LF or NUL in a name or value is refused (UrlError badURL) so that
    // no value can add a header of its own.
    void setRequestHeaders(const HttpHeaders& headers);
    // Connect time-out and idle time-out: the transfer fails with timed out after `seconds`
    // without a byte moving (whole seconds for the idle part, at least one).
    void setIdleTimeout(double seconds);

    // Runs the transfer. Returns curl's result; throws UrlError(cancelled) when `stop` is
    // requested before or during the transfer, and what a guarded callback threw when one did
    // (that comes first).
    CURLcode run(std::stop_token stop);

    // For the body of a curl callback: the work's result, or `abortValue` (the value that makes
    // curl end the transfer: 0 for a write or header callback, CURL_READFUNC_ABORT, …) when the
    // work throws. Only the first exception is kept.
    template <class Work, class Result> Result guarded(Work&& work, Result abortValue) noexcept {
        try {
            return work();
        } catch (...) {
            if (!callbackFailure_) {
                callbackFailure_ = std::current_exception();
            }
            return abortValue;
        }
    }

    long statusCode() const;
    // The header fields of the last response received (earlier ones, such as "100 Continue",
    // are dropped).
    const HttpHeaders& responseHeaders() const { return responseHeaders_; }

    // The UrlError for a failed result of this transfer.
    UrlError errorFor(CURLcode code) const;

    // The one table from curl's results to URL errors. `osErrno` tells a network that is down
    // from a host that refuses.
    static UrlError::Case errorCase(CURLcode code, long osErrno);

private:
    static std::size_t onHeader(char* data, std::size_t size, std::size_t count,
                                void* self) noexcept;
    void addHeaderLine(std::string_view line);

    CURL* easy_ = nullptr;
    std::exception_ptr callbackFailure_;
    curl_slist* requestHeaders_ = nullptr;
    HttpHeaders responseHeaders_;
};

} // namespace murla
