#pragma once

// The port to the network: one HTTP exchange per call. The product's API client and the model
// list fetch go through it; the Linux backend is libcurl, tests use a scriptable fake.
//
// A transport fails only for transport reasons (UrlError): every HTTP status, 4xx and 5xx
// included, is a reply. Cancelling the awaiting task stops the transfer, which then ends with
// UrlError(cancelled).
//
// Threads: data() and upload() never block the caller. The transfer runs on a thread of the
// transport's own, and the awaiting task resumes on the executor it awaited from, so a flow on the
// main thread may await them directly.

#include "base/Bytes.hpp"
#include "base/async/Task.hpp"

#include <algorithm>
#include <cctype>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace murla {

// Header fields in the order they were added; names compare without regard to letter case.
class HttpHeaders {
public:
    using Field = std::pair<std::string, std::string>;

    HttpHeaders() = default;
    HttpHeaders(std::initializer_list<Field> fields) {
        for (const auto& [name, value] : fields) {
            add(name, value);
        }
    }

    // Replaces every field of that name with one field.
    void set(std::string_view name, std::string value) {
        remove(name);
        fields_.emplace_back(std::string(name), std::move(value));
    }
    void add(std::string_view name, std::string value) {
        fields_.emplace_back(std::string(name), std::move(value));
    }
    void remove(std::string_view name) {
        std::erase_if(fields_, [&](const Field& field) { return sameName(field.first, name); });
    }
    // The first field of that name.
    std::optional<std::string> value(std::string_view name) const {
        for (const auto& field : fields_) {
            if (sameName(field.first, name)) {
                return field.second;
            }
        }
        return std::nullopt;
    }
    bool contains(std::string_view name) const { return value(name).has_value(); }
    const std::vector<Field>& fields() const { return fields_; }
    bool empty() const { return fields_.empty(); }

    bool operator==(const HttpHeaders&) const = default;

    static bool sameName(std::string_view a, std::string_view b) {
        return std::ranges::equal(a, b, [](char x, char y) {
            return std::tolower(static_cast<unsigned char>(x)) ==
                   std::tolower(static_cast<unsigned char>(y));
        });
    }

private:
    std::vector<Field> fields_;
};

struct HttpRequest {
    std::string method = "GET";
    // Absolute http or https URL.
    std::string url;
    HttpHeaders headers;
    // Sent as the body when present (a file upload streams its file instead).
    std::optional<Bytes> body;
    // Idle time-out in seconds: the transfer fails with UrlError(timedOut) after this long
    // without a byte moving (connecting included). Not a limit on the whole transfer.
    double timeoutInterval = 60;
    // The longest body (after content decoding) the caller takes: a longer one ends the transfer
    // with UrlError(dataLengthExceedsMaximum) as soon as it goes past, so it is never held whole.
    // Absent: no limit.
    std::optional<std::uint64_t> maximumResponseBytes;

    bool operator==(const HttpRequest&) const = default;
};

struct HttpResponse {
    int statusCode = 0;
    HttpHeaders headers;

    bool operator==(const HttpResponse&) const = default;
};

// What came back: the body (decoded from its content encoding) and the response. The response is
// absent when the peer did not answer in HTTP.
struct HttpReply {
    Bytes body;
    std::optional<HttpResponse> response;

    bool operator==(const HttpReply&) const = default;
};

class HttpTransport {
public:
    virtual ~HttpTransport() = default;

    virtual Task<HttpReply> data(HttpRequest request) = 0;
    // Sends the file's bytes as the body, read as the transfer goes (never whole in memory). A
    // file that cannot be opened fails with UrlError(fileDoesNotExist) or
    // UrlError(noPermissionsToReadFile).
    virtual Task<HttpReply> upload(HttpRequest request, std::filesystem::path file) = 0;
};

} // namespace murla
