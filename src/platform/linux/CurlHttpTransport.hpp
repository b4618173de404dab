#pragma once

// The network transport on libcurl. Each transfer runs on a thread of its own (TransferThreads)
// with a private multi handle that it polls every 100 ms at most, so a cancelled task stops its
// transfer within that time. gzip bodies are accepted and decoded; a request's body limit counts
// the decoded bytes. Redirects are followed only
// within the same origin (scheme, host and port), at most five times; a redirect elsewhere comes
// back as the 3xx reply it is, so a bearer token never travels to another host.

#include "platform/HttpTransport.hpp"

#include <memory>

namespace murla {

class TransferThreads;

class CurlHttpTransport final : public HttpTransport {
public:
    static constexpr int kMaxRedirects = 5;

    CurlHttpTransport();
    // Waits for transfers still running (their tasks are told through cancellation first).
    ~CurlHttpTransport() override;

    Task<HttpReply> data(HttpRequest request) override;
    Task<HttpReply> upload(HttpRequest request, std::filesystem::path file) override;

private:
    Task<HttpReply> run(HttpRequest request, std::optional<std::filesystem::path> file);

    std::unique_ptr<TransferThreads> threads_;
};

} // namespace murla
