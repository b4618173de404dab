#pragma once

// A scriptable in-memory transport. Each call takes the next scripted step: a reply (optionally
// after a delay on the caller's executor), a UrlError, or a hang that only cancellation ends. A
// reply whose body is longer than the request's limit fails as the real transport's does.
// Every call is recorded with its request (and, for uploads, the file and what it held), so tests
// can check exactly what would have gone over the wire. Safe to use from several threads.

#include "platform/HttpTransport.hpp"
#include "platform/UrlError.hpp"

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>

namespace murla {

class FakeHttpTransport final : public HttpTransport {
public:
    using Duration = std::chrono::steady_clock::duration;

    struct Exchange {
        HttpRequest request;
        std::optional<std::filesystem::path> uploadFile;
        // The upload file's bytes when the call was made.
        std::optional<std::string> uploadContents;
    };

    // Answers with this status, body and header fields.
    void reply(int statusCode, std::string body = {}, HttpHeaders headers = {},
               Duration after = Duration::zero());
    void replyWith(HttpReply reply, Duration after = Duration::zero());
    void fail(UrlError::Case failure, Duration after = Duration::zero());
    // Never answers. When the call is cancelled it ends with UrlError(cancelled), `linger` later:
    // a transfer that takes a while to wind down.
    void hang(Duration linger = Duration::zero());
    // Answers every call that finds the script empty (instead of failing the test run with
    // std::logic_error).
    void setFallback(std::function<HttpReply(const HttpRequest&)> fallback);

    std::vector<Exchange> exchanges() const;
    std::size_t pendingSteps() const;

    Task<HttpReply> data(HttpRequest request) override;
    Task<HttpReply> upload(HttpRequest request, std::filesystem::path file) override;

private:
    struct Step {
        enum class Kind { reply, fail, hang } kind = Kind::reply;
        HttpReply reply;
        UrlError::Case failure = UrlError::Case::unknown;
        Duration delay = Duration::zero();
    };

    Task<HttpReply> run(Exchange exchange);
    // Steps are shared, never moved: g++ 12 misreads a moved optional reply as uninitialised.
    std::shared_ptr<Step> nextStep(const HttpRequest& request);

    mutable std::mutex mutex_;
    std::deque<std::shared_ptr<Step>> steps_;
    std::vector<Exchange> exchanges_;
    std::function<HttpReply(const HttpRequest&)> fallback_;
};

} // namespace murla
