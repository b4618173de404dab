/*
 * Carries one API call from its description to the accepted body's bytes. perform first builds the
 * request, which resolves the URL, then awaits the logged transfer and finally checks the status.
 * An invalid URL therefore throws before any log line exists, while a refused status is logged as
 * a completed transfer and only then becomes an error. The methods are const and read the base
 * URL, transport, clock and logger that the client holds. The helpers reduce errors, error bodies
 * and Retry-After headers to the small part that may be logged or passed on.
 */
#include "core/api/MurlaAPIClient.hpp"

#include "base/Bytes.hpp"
#include "base/Dates.hpp"
#include "base/Unicode.hpp"
#include "base/Uri.hpp"
#include "base/Uuid.hpp"
#include "base/async/TaskHandle.hpp"
#include "platform/UrlError.hpp"

#include <fmt/format.h>

#include <charconv>
#include <cmath>
#include <cstdint>
#include <map>
#include <system_error>

namespace murla {

namespace {

struct ErrorIdentity {
    std::string domain;
    long code = 0;
};

// How a failed transfer shows in its log line: a domain and a number, never its text.
ErrorIdentity identify(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const UrlError& urlError) {
        return {UrlError::kDomain, urlError.code()};
    } catch (const CancellationError&) {
        return {"CancellationError", 1};
    } catch (const MurlaAPIError& apiError) {
        return {"MurlaAPIError", static_cast<long>(apiError.errorCase())};
    } catch (const std::system_error& systemError) {
        return {systemError.code().category().name(), systemError.code().value()};
    } catch (...) {
        return {"unknown", 0};
    }
}

// Accepts only text that is a number from end to end: "+5" gives 5, while "5s" and "+-5" give
// nothing. from_chars also reads "inf" and "nan", so the caller has to test for a finite value.
std::optional<double> parseSeconds(std::string_view text) {
    // A leading "+" is a sign the number grammar allows; from_chars does not take it.
    if (text.size() > 1 && text.front() == '+' && text[1] != '-' && text[1] != '+') {
        text.remove_prefix(1);
    }
    double value = 0;
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (error != std::errc() || end != text.data() + text.size()) {
        return std::nullopt;
    }
    return value;
}

} // namespace

// The clock and logger are kept as plain pointers, so both must outlive the client and its copies.
MurlaAPIClient::MurlaAPIClient(std::string baseURL, std::shared_ptr<HttpTransport> transport,
                               double cloudVoiceRequestTimeoutInterval, const Clock& clock,
                               Logger& logger)
    : baseURL_(std::move(baseURL)), transport_(std::move(transport)),
      cloudVoiceRequestTimeoutInterval_(
          normalizedCloudVoiceTimeout(cloudVoiceRequestTimeoutInterval)),
      clock_(&clock), logger_(&logger) {}

double MurlaAPIClient::normalizedCloudVoiceTimeout(double seconds) {
    // This test comes first because NaN fails every comparison below and would come out of
    // std::min unchanged.
    if (!std::isfinite(seconds)) {
        return defaultCloudVoiceRequestTimeoutInterval;
    }
    if (seconds <= 0.001) {
        return 0.001;
    }
    return std::min(seconds, 300.0);
}

std::string MurlaAPIClient::resolve(std::string_view path) const {
    const auto base = parseUriReference(baseURL_);
    if (!base || !base->scheme || !base->authority || base->authority->host.empty() ||
        base->authority->userInfo) {
        throw MurlaAPIError::invalidURL();
    }
    const std::string& host = base->authority->host;
    // Plain http only to this machine: tokens and transcripts never cross a network in the clear.
    if (!isHttpsOrLoopbackHttp(*base)) {
        throw MurlaAPIError::invalidURL();
    }
    // The endpoint must be a bare path. A reference such as "//other/x" starts with a slash but
    // names its own host, and would send the bearer token there.
    const auto reference = parseUriReference(path);
    if (!reference || reference->scheme || reference->authority ||
        !reference->path.starts_with('/')) {
        throw MurlaAPIError::invalidURL();
    }
    std::string url = *base->scheme + "://" + host;
    // A base that ends its host with a bare colon has an empty port; it is left out, so the
    // scheme's default applies.
    if (base->authority->port && !base->authority->port->empty()) {
        url += ":" + *base->authority->port;
    }
    url += reference->path;
    if (reference->query) {
        url += "?" + *reference->query;
    }
    return url;
}

// An unreadable base counts as not loopback, so development identities are withheld in that case.
bool MurlaAPIClient::hasLoopbackBaseURL() const {
    const auto base = parseUriReference(baseURL_);
    return base && base->authority && isLoopbackHost(base->authority->host);
}

HttpRequest MurlaAPIClient::makeRequest(const Call& call) const {
    HttpRequest request;
    request.url = resolve(call.path);
    // A deadline serves twice: here as the transport's time-out and in transfer as the limit of
    // the whole exchange.
    request.timeoutInterval = call.deadline.value_or(requestTimeoutInterval);
    request.headers.set("X-Request-ID", Uuid::random().string());
    request.method = call.method;
    request.headers.set("Accept", "application/json");
    if (call.body || call.uploadFile) {
        request.headers.set("Content-Type", call.contentType);
    }
    if (call.bearerToken) {
        request.headers.set("Authorization", "Bearer " + *call.bearerToken);
    }
    request.body = call.body;
    request.maximumResponseBytes = maximumResponseBytes(call);
    return request;
}

std::uint64_t MurlaAPIClient::maximumResponseBytes(const Call& call) {
    // The query is cut off before comparing; without a "?" find gives npos and substr keeps the
    // whole path.
    const std::string_view path = std::string_view(call.path).substr(0, call.path.find('?'));
    if (call.method == "GET" && (path == "/v1/account/export" || path == "/v1/voice/history")) {
        return kMaximumHistoryResponseBytes;
    }
    if (path == "/v1/rewrite" && call.body) {
        // A 10,000-byte rewrite body allows 1,048,576 + 80,000 = 1,128,576 bytes of answer.
        return kMaximumResponseBytes +
               kRewriteResponseBytesPerRequestByte * static_cast<std::uint64_t>(call.body->size());
    }
    return kMaximumResponseBytes;
}

Task<Bytes> MurlaAPIClient::perform(Call call) const {
    HttpRequest request = makeRequest(call);
    HttpReply reply = co_await loggedTransfer(std::move(request), call.uploadFile, call.deadline);
    co_return checkStatus(std::move(reply), call.acceptedStatusCodes);
}

Task<HttpReply> MurlaAPIClient::loggedTransfer(HttpRequest request,
                                               std::optional<std::filesystem::path> file,
                                               std::optional<double> deadline) const {
    // Copied out now because the request is moved into the transfer below, and both log lines need
    // the id.
    const std::string requestID = request.headers.value("X-Request-ID").value_or("unknown");
    const auto started = clock_->monotonicNow();
    std::exception_ptr failure;
    try {
        HttpReply reply = co_await transfer(std::move(request), std::move(file), deadline);
        // Status 0 in the log marks a reply without a response, which checkStatus then refuses as
        // invalidResponse.
        const long status = reply.response ? reply.response->statusCode : 0;
        const auto elapsed =
            std::chrono::duration_cast<std::chrono::milliseconds>(clock_->monotonicNow() - started);
        logger_->info(LogCategory::network, fmt::format("request={} status={} duration_ms={}",
                                                        requestID, status, elapsed.count()));
        co_return reply;
    } catch (...) {
        failure = std::current_exception();
    }
    const ErrorIdentity identity = identify(failure);
    logger_->error(LogCategory::network, fmt::format("request={} domain={} code={}", requestID,
                                                     identity.domain, identity.code));
    // Rethrows the same exception object, so callers can still catch it by its own type.
    std::rethrow_exception(failure);
}

Task<HttpReply> MurlaAPIClient::transfer(HttpRequest request,
                                         std::optional<std::filesystem::path> file,
                                         std::optional<double> deadline) const {
    Task<HttpReply> exchange = file ? transport_->upload(std::move(request), std::move(*file))
                                    : transport_->data(std::move(request));
    // Without a deadline only the request's own timeoutInterval, set in makeRequest, limits the
    // exchange.
    if (!deadline) {
        co_return co_await std::move(exchange);
    }
    // Seconds to whole nanoseconds: 0.001 becomes 1,000,000 and 45 becomes 45,000,000,000.
    const auto limit = std::chrono::nanoseconds(static_cast<std::int64_t>(*deadline * 1e9));
    try {
        // The race returns only once the transfer has ended, so nothing of it runs on.
        co_return co_await withDeadline(std::move(exchange), limit);
    } catch (const DeadlineExceededError&) {
    }
    // Reached only after the deadline passed; callers see the same error type as for a transport
    // time-out.
    throw UrlError(UrlError::Case::timedOut);
}

Bytes MurlaAPIClient::checkStatus(HttpReply reply,
                                  const std::optional<std::set<int>>& accepted) const {
    if (!reply.response) {
        throw MurlaAPIError::invalidResponse();
    }
    const int status = reply.response->statusCode;
    // A given set replaces the default range instead of adding to it: with {200, 202}, a 204 is
    // refused.
    const bool ok = accepted ? accepted->contains(status) : (status >= 200 && status <= 299);
    if (!ok) {
        throw MurlaAPIError::httpStatus(status, safeHTTPErrorMessage(asStringView(reply.body)),
                                        retryAfterSeconds(*reply.response, clock_->now()));
    }
    return std::move(reply.body);
}

// Keeps only the non-empty strings "code" and "message" of the body's "error" object and drops
// every other member. A body of another shape gives an empty string.
std::string MurlaAPIClient::safeHTTPErrorMessage(std::string_view body) {
    OrderedJson document;
    try {
        document = parseJson(body);
    } catch (const DecodingError&) {
        return {};
    }
    if (!document.is_object()) {
        return {};
    }
    const auto error = document.find("error");
    if (error == document.end() || !error->is_object()) {
        return {};
    }
    // std::map keeps the two members in sorted order: "code" before "message".
    std::map<std::string, std::string> kept;
    for (const char* key : {"code", "message"}) {
        const auto member = error->find(key);
        if (member != error->end() && member->is_string() &&
            !member->get_ref<const std::string&>().empty()) {
            kept[key] = member->get<std::string>();
        }
    }
    if (kept.empty()) {
        return {};
    }
    Json problem = Json::object();
    problem["error"] = kept;
    try {
        return encodeJson(problem, JsonEncodeOptions{.escapeSlash = true, .sortKeys = true});
    } catch (const EncodingError&) {
        // An unencodable message must not replace the HTTP status error that the caller is about
        // to throw.
        return {};
    }
}

std::optional<double> MurlaAPIClient::retryAfterSeconds(const HttpResponse& response,
                                                        Timestamp now) {
    const auto header = response.headers.value("Retry-After");
    if (!header) {
        return std::nullopt;
    }
    const std::string text = unicode::trim(*header);
    if (text.empty()) {
        return std::nullopt;
    }
    // A number is tried before a date. "120" gives 120, while "-5", "inf" and "nan" fall through
    // to the date parser.
    if (const auto seconds = parseSeconds(text); seconds && std::isfinite(*seconds)) {
        if (*seconds >= 0) {
            return *seconds;
        }
    }
    if (const auto date = parseHttpDate(text)) {
        // A date 30 s ahead gives 30; one 10 s past gives 0, never a negative wait.
        return std::max(secondsBetween(now, *date), 0.0);
    }
    return std::nullopt;
}

} // namespace murla
