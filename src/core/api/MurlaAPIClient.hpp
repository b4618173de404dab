#pragma once

// The client of the product's HTTP API. It holds only its configuration (base URL, transport,
// the cloud dictation time-out, the clock and logger it reads); every call builds its own request
// and request id, so copies and concurrent calls share nothing mutable. The client must outlive
// the operations it has started.
//
// Every operation runs the same pipeline:
//  1. Resolve the endpoint path against the base URL: the base's scheme, host and port with the
//     endpoint path alone (a path prefix of the base is replaced, not extended). The base must be
//     https, or http on a loopback host; anything else is MurlaAPIError::invalidURL, before
//     anything is sent or logged.
//  2. Headers: "X-Request-ID" (a fresh upper-case UUID), "Accept: application/json",
//     "Content-Type" only with a body, "Authorization: Bearer <token>" only with a token.
//  3. Transfer through the transport, optionally raced against a deadline; one "network" log
//     line per transfer (request id, status, duration; or request id, error domain and code),
//     never a URL, header value, token or body.
//  4. Check the status (200-299 unless an operation names its set) and decode the JSON body.
// Transport failures, the deadline's time-out (UrlError timedOut) and cancellation
// (UrlError cancelled) pass through unchanged; the client retries nothing.

#include "base/Bytes.hpp"
#include "base/Clock.hpp"
#include "base/Json.hpp"
#include "base/Logger.hpp"
#include "base/async/Task.hpp"
#include "core/api/MurlaAPIError.hpp"
#include "platform/HttpTransport.hpp"

#include <filesystem>
#include <memory>
#include <optional>
#include <set>
#include <string>
#include <string_view>

namespace murla {

class MurlaAPIClient {
public:
    static constexpr double defaultCloudVoiceRequestTimeoutInterval = 45;
    static constexpr double authRefreshRequestTimeoutInterval = 3;
    // The idle time-out of every request that has no deadline of its own.
    static constexpr double requestTimeoutInterval = 60;

    // A non-finite time-out becomes 45 s; others are held between 0.001 and 300 s.
    MurlaAPIClient(
        std::string baseURL, std::shared_ptr<HttpTransport> transport,
        double cloudVoiceRequestTimeoutInterval = defaultCloudVoiceRequestTimeoutInterval,
        const Clock& clock = SystemClock::shared(), Logger& logger = SystemLogger::shared());

    const std::string& baseURL() const { return baseURL_; }
    void setBaseURL(std::string baseURL) { baseURL_ = std::move(baseURL); }
    const std::shared_ptr<HttpTransport>& transport() const { return transport_; }
    void setTransport(std::shared_ptr<HttpTransport> transport) {
        transport_ = std::move(transport);
    }
    double cloudVoiceRequestTimeoutInterval() const { return cloudVoiceRequestTimeoutInterval_; }

    static double normalizedCloudVoiceTimeout(double seconds);

    // The absolute URL of an endpoint path ("/v1/…", optionally with a query). Throws
    // MurlaAPIError::invalidURL.
    std::string resolve(std::string_view path) const;
    // True when the base URL names this machine (development servers).
    bool hasLoopbackBaseURL() const;

    // --- the pipeline, shared by the endpoint operations ------------------------------------

    template <JsonDecodable Response>
    Task<Response> get(std::string path, std::optional<std::string> bearerToken,
                       std::optional<double> requestTimeoutInterval = std::nullopt) const {
        Call call{"GET",
                  std::move(path),
                  std::nullopt,
                  {},
                  std::move(bearerToken),
                  requestTimeoutInterval,
                  std::nullopt,
                  std::nullopt};
        const Bytes body = co_await perform(std::move(call));
        co_return decodeBody<Response>(body);
    }

    template <JsonDecodable Response, class Body>
    Task<Response> post(std::string path, Body body, std::optional<std::string> bearerToken,
                        std::optional<double> requestTimeoutInterval = std::nullopt,
                        std::optional<std::set<int>> acceptedStatusCodes = std::nullopt) const {
        Call call{"POST",
                  std::move(path),
                  encodeBody(body),
                  "application/json",
                  std::move(bearerToken),
                  requestTimeoutInterval,
                  std::nullopt,
                  std::move(acceptedStatusCodes)};
        const Bytes reply = co_await perform(std::move(call));
        co_return decodeBody<Response>(reply);
    }

    template <JsonDecodable Response, class Body>
    Task<Response> put(std::string path, Body body, std::optional<std::string> bearerToken) const {
        Call call{"PUT",
                  std::move(path),
                  encodeBody(body),
                  "application/json",
                  std::move(bearerToken),
                  std::nullopt,
                  std::nullopt,
                  std::nullopt};
        const Bytes reply = co_await perform(std::move(call));
        co_return decodeBody<Response>(reply);
    }

    template <JsonDecodable Response>
    Task<Response> deleteRequest(std::string path, std::optional<std::string> bearerToken) const {
        Call call{"DELETE",     std::move(path), std::nullopt, {}, std::move(bearerToken),
                  std::nullopt, std::nullopt,    std::nullopt};
        const Bytes body = co_await perform(std::move(call));
        co_return decodeBody<Response>(body);
    }

    // Streams the file as the body, always under the cloud dictation deadline.
    template <JsonDecodable Response>
    Task<Response> uploadFile(std::string path, std::filesystem::path file, std::string contentType,
                              std::optional<std::string> bearerToken) const {
        Call call{"POST",
                  std::move(path),
                  std::nullopt,
                  std::move(contentType),
                  std::move(bearerToken),
                  cloudVoiceRequestTimeoutInterval_,
                  std::move(file),
                  std::nullopt};
        const Bytes body = co_await perform(std::move(call));
        co_return decodeBody<Response>(body);
    }

    // One request through the pipeline, up to the status check: the accepted body's bytes.
    struct Call {
        std::string method;
        std::string path;
        std::optional<Bytes> body;
        std::string contentType; // set only with a body or upload
        std::optional<std::string> bearerToken;
        std::optional<double> deadline;
        std::optional<std::filesystem::path> uploadFile;
        std::optional<std::set<int>> acceptedStatusCodes; // 200-299 when absent
    };
    Task<Bytes> perform(Call call) const;

    // The body as the record; MurlaAPIError::decodingFailed when it does not decode (an empty
    // body is not JSON).
    template <JsonDecodable Response> static Response decodeBody(const Bytes& body) {
        try {
            return decodeJson<Response>(
                std::string_view(reinterpret_cast<const char*>(body.data()), body.size()));
        } catch (const DecodingError& error) {
            throw MurlaAPIError::decodingFailed(error.what());
        }
    }

    // A request body record as compact JSON ("/" escaped). EncodingError when it cannot be
    // encoded (a non-finite number).
    template <class Body> static Bytes encodeBody(const Body& body) {
        return toBytes(encodeJson(toJson(body)));
    }

    // The stored problem form of a refused response's body (see MurlaAPIError).
    static std::string safeHTTPErrorMessage(std::string_view body);
    // Retry-After as seconds: a finite, non-negative number, or an HTTP-date (seconds from
    // `now`, 0 when past). Absent when missing or unreadable.
    static std::optional<double> retryAfterSeconds(const HttpResponse& response, Timestamp now);

private:
    HttpRequest makeRequest(const Call& call) const;
    Task<HttpReply> loggedTransfer(HttpRequest request, std::optional<std::filesystem::path> file,
                                   std::optional<double> deadline) const;
    Task<HttpReply> transfer(HttpRequest request, std::optional<std::filesystem::path> file,
                             std::optional<double> deadline) const;
    Bytes checkStatus(HttpReply reply, const std::optional<std::set<int>>& accepted) const;

    std::string baseURL_;
    std::shared_ptr<HttpTransport> transport_;
    double cloudVoiceRequestTimeoutInterval_;
    const Clock* clock_;
    Logger* logger_;
};

} // namespace murla
