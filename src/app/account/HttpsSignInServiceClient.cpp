/*
 * Turns the sign-in steps into form-encoded HTTP requests and reads the JSON replies. Requests
 * pass through send(), which derives the host from the key, adds the credential and turns refusals
 * into SignInServiceError; attemptFrom then extracts the ids that the next step puts in its path.
 * configure() has to run first, since without a usable key send() throws. credential_ follows what
 * successful replies issue, while activeSessionID_ is set by hasSession, setActiveSession and
 * activeSessionToken and cleared by signOut and configure.
 */
#include "app/account/HttpsSignInServiceClient.hpp"

#include "base/Crypto.hpp"
#include "base/Json.hpp"
#include "base/async/RunBlocking.hpp"
#include "core/api/MurlaAPIClient.hpp"

#include <cctype>

namespace murla {

namespace {

// The service's client API, in one place.
namespace api {
constexpr std::string_view client = "/v1/client";
constexpr std::string_view sessions = "/v1/client/sessions";
constexpr std::string_view signIns = "/v1/client/sign_ins";
constexpr std::string_view signUps = "/v1/client/sign_ups";
// The prefixes end in a slash because an id follows directly; the suffixes below start with one
// because they come after the id.
constexpr std::string_view signInPrefix = "/v1/client/sign_ins/";
constexpr std::string_view signUpPrefix = "/v1/client/sign_ups/";
constexpr std::string_view sessionPrefix = "/v1/client/sessions/";
constexpr std::string_view prepareFirstFactor = "/prepare_first_factor";
constexpr std::string_view attemptFirstFactor = "/attempt_first_factor";
constexpr std::string_view prepareVerification = "/prepare_verification";
constexpr std::string_view attemptVerification = "/attempt_verification";
constexpr std::string_view touch = "/touch";
constexpr std::string_view tokens = "/tokens";
constexpr std::string_view nativeQuery = "_is_native=true";

constexpr std::string_view identifier = "identifier";
constexpr std::string_view strategy = "strategy";
constexpr std::string_view emailCode = "email_code";
constexpr std::string_view emailAddressID = "email_address_id";
constexpr std::string_view code = "code";
constexpr std::string_view emailAddress = "email_address";
constexpr std::string_view legalAccepted = "legal_accepted";
constexpr std::string_view activeOrganizationID = "active_organization_id";

constexpr std::string_view response = "response";
constexpr std::string_view id = "id";
constexpr std::string_view createdSessionID = "created_session_id";
constexpr std::string_view supportedFirstFactors = "supported_first_factors";
constexpr std::string_view lastActiveSessionID = "last_active_session_id";
constexpr std::string_view jwt = "jwt";
constexpr std::string_view errors = "errors";
constexpr std::string_view errorCode = "code";
constexpr std::string_view errorMessage = "message";
constexpr std::string_view errorLongMessage = "long_message";
} // namespace api

// Set on each request separately, so a step that sends two requests can take longer than this in
// total.
constexpr double kRequestTimeoutSeconds = 30;

// The unsigned parameter matters: std::isalnum is undefined for negative values, which a plain
// char above 0x7F can be.
bool isUnreservedByte(unsigned char c) {
    return std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~';
}

// Works byte by byte, so a multi-byte UTF-8 character becomes several escapes. For example "a+b@c"
// becomes "a%2Bb%40c": '@' is 0x40, whose high half picks '4' and low half '0'. A space becomes
// "%20", not '+'.
std::string formEncode(std::string_view text) {
    static constexpr char kHex[] = "0123456789ABCDEF";
    std::string out;
    for (const char c : text) {
        const auto byte = static_cast<unsigned char>(c);
        if (isUnreservedByte(byte)) {
            out += c;
        } else {
            out += '%';
            out += kHex[byte >> 4];
            out += kHex[byte & 0x0f];
        }
    }
    return out;
}

// Carries no service code, so prepareEmailCode passes it on instead of falling back to a sign-up.
SignInServiceError unreadableReply() {
    return SignInServiceError(std::nullopt,
                              "The sign-in service sent a reply Murla could not read.");
}

// "/v1/client/sign_ins/" + id + suffix, the id as one percent-encoded segment.
std::string pathFor(std::string_view prefix, std::string_view id, std::string_view suffix) {
    try {
        // The ids come from earlier replies, so one that cannot form a path segment is reported as
        // an unreadable reply.
        return MurlaAPIClient::pathWithSegment(prefix, id) + std::string(suffix);
    } catch (const MurlaAPIError&) {
        throw unreadableReply();
    }
}

// The object under "response", or none when it is null or missing.
std::optional<JsonReader> responseObject(const JsonReader& document) {
    auto object = document.find(api::response);
    // Only a value of the wrong type is refused here. Absence is left to the caller: attemptFrom
    // rejects it, while lastActiveSessionID takes it as no session.
    if (object && !object->isObject()) {
        throw unreadableReply();
    }
    return object;
}

// Only the id is mandatory, since the following request's path is built from it. The session id
// and the e-mail address id may be missing; verifyCode and startEmailCodeSignIn check for them
// where they need them.
SignInServiceAttempt attemptFrom(const std::string& body) {
    try {
        const OrderedJson document = parseJsonObjectOrArray(body);
        const auto object = responseObject(JsonReader(document));
        if (!object) {
            throw unreadableReply();
        }
        SignInServiceAttempt attempt;
        attempt.id = object->requireString(api::id);
        attempt.createdSessionID = object->optionalString(api::createdSessionID);
        if (const auto factors = object->find(api::supportedFirstFactors)) {
            for (const auto& factor : factors->asArray()) {
                // A factor without a strategy compares unequal and is skipped. The first e-mail
                // factor ends the search, even if it has no address id.
                if (factor.optionalString(api::strategy) == api::emailCode) {
                    attempt.emailAddressID = factor.optionalString(api::emailAddressID);
                    break;
                }
            }
        }
        return attempt;
    } catch (const DecodingError&) {
        throw unreadableReply();
    }
}

// The host name rules for one label: 1 to 63 letters, digits or hyphens, with no hyphen at either
// end. This also keeps ':', '/' and '@' out, so a port, path or user cannot get into the request
// URL.
bool isDnsLabel(std::string_view label) {
    if (label.empty() || label.size() > 63 || label.front() == '-' || label.back() == '-') {
        return false;
    }
    return std::ranges::all_of(
        label, [](char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '-'; });
}

} // namespace

HttpsSignInServiceClient::HttpsSignInServiceClient(HttpTransport& transport, SecretStore& secrets,
                                                   Executor& blocking,
                                                   std::optional<std::string> baseURLOverride)
    : transport_(transport), secrets_(secrets), blocking_(blocking),
      baseURLOverride_(std::move(baseURLOverride)) {}

// Strips the prefix, restores the padding, decodes and drops the closing '$'. For example, the
// part "YS5iJA" has 6 characters, is padded to "YS5iJA==", decodes to "a.b$" and yields "a.b".
std::optional<std::string> HttpsSignInServiceClient::frontendHost(std::string_view publishableKey) {
    std::string_view encoded;
    for (const std::string_view prefix : {"pk_test_", "pk_live_"}) {
        if (publishableKey.starts_with(prefix)) {
            encoded = publishableKey.substr(prefix.size());
        }
    }
    // Covers both an unknown prefix and a prefix with nothing after it.
    if (encoded.empty()) {
        return std::nullopt;
    }
    std::string padded(encoded);
    // The key may come without the trailing '=' characters, so the length is filled up to a
    // multiple of 4 before decoding.
    while (padded.size() % 4 != 0) {
        padded += '=';
    }
    const auto decoded = crypto::base64Decode(padded);
    if (!decoded || decoded->empty() || decoded->back() != '$') {
        return std::nullopt;
    }
    const std::string host(decoded->begin(), decoded->end() - 1);
    // 253 characters is the DNS limit for a full name; requiring a dot refuses single-label names
    // such as "localhost".
    if (host.size() > 253 || host.find('.') == std::string::npos) {
        return std::nullopt;
    }
    std::string_view rest = host;
    while (true) {
        const auto dot = rest.find('.');
        // When no dot is left, substr(0, npos) yields the whole remainder, so the last label is
        // checked before the loop ends. A doubled or trailing dot produces an empty label and is
        // refused.
        if (!isDnsLabel(rest.substr(0, dot))) {
            return std::nullopt;
        }
        if (dot == std::string_view::npos) {
            break;
        }
        rest.remove_prefix(dot + 1);
    }
    return host;
}

// Does not check the key; an unusable one shows up as an error from send(). The cached credential
// is forgotten because the new options may name another secret store service, but the stored item
// stays and is read again on the next request.
void HttpsSignInServiceClient::configure(const std::string& publishableKey,
                                         const SignInServiceOptions& options) {
    publishableKey_ = publishableKey;
    options_ = options;
    credentialLoaded_ = false;
    credential_.reset();
    activeSessionID_.reset();
}

Task<void> HttpsSignInServiceClient::reconfigure(std::string publishableKey,
                                                 SignInServiceOptions options) {
    // Checked before anything changes, so a refused key leaves the previous configuration in use.
    if (!frontendHost(publishableKey)) {
        throw SignInServiceError(std::nullopt,
                                 "The sign-in service key from the Murla backend is not usable.");
    }
    configure(publishableKey, options);
    // Nothing is awaited here; this statement is what makes the function a coroutine.
    co_return;
}

SecretItemKey HttpsSignInServiceClient::credentialKey() const {
    return {options_.secretStoreService, std::string(kClientCredentialAccount)};
}

Task<std::optional<std::string>> HttpsSignInServiceClient::credential() {
    // The flag separates "not read yet" from "read, nothing stored", so an empty store is not
    // queried for every request. If the lookup throws, the flag stays false and the next call
    // reads again.
    if (!credentialLoaded_) {
        const SecretItemKey key = credentialKey();
        const auto stored = co_await runBlocking(blocking_, [&] { return secrets_.lookup(key); });
        credential_ = stored ? std::optional<std::string>(asStringView(*stored)) : std::nullopt;
        credentialLoaded_ = true;
    }
    co_return credential_;
}

Task<void> HttpsSignInServiceClient::keepCredential(std::string credential) {
    // A reply that repeats the current credential causes no write to the secret store.
    if (credential_ == credential) {
        co_return;
    }
    const SecretItemKey key = credentialKey();
    const Bytes secret(credential.begin(), credential.end());
    // The store is written before the cached copy changes, so if the write throws, the cache still
    // holds the old value. The captured locals live in the coroutine frame until the await
    // completes.
    co_await runBlocking(blocking_,
                         [&] { secrets_.replace(key, secret, "Murla sign-in service client"); });
    credential_ = std::move(credential);
    credentialLoaded_ = true;
}

Task<std::string> HttpsSignInServiceClient::send(std::string method, std::string path, Form form) {
    // Checked before the credential is read and before anything is sent, on every request.
    const auto host = frontendHost(publishableKey_);
    if (!host) {
        throw SignInServiceError(std::nullopt,
                                 "The sign-in service key from the Murla backend is not usable.");
    }
    HttpRequest request;
    request.method = std::move(method);
    // The query is appended with '?', so the path passed in must not contain one of its own.
    request.url = (baseURLOverride_ ? *baseURLOverride_ : "https://" + *host) + path + "?" +
                  std::string(api::nativeQuery);
    request.timeoutInterval = kRequestTimeoutSeconds;
    // The service answers with small documents (a sign-in attempt, a session).
    request.maximumResponseBytes = MurlaAPIClient::kMaximumResponseBytes;
    if (const auto token = co_await credential()) {
        request.headers.set("Authorization", *token);
    }
    // A GET ignores the form. Other methods send a form body even when the form is empty, as for
    // the sign-out and the token request.
    if (request.method != "GET") {
        std::string body;
        for (const auto& [name, value] : form) {
            // The separator is left out before the first pair: {strategy, email_code} and {code,
            // 123456} give "strategy=email_code&code=123456".
            body += (body.empty() ? "" : "&") + formEncode(name) + "=" + formEncode(value);
        }
        request.headers.set("Content-Type", "application/x-www-form-urlencoded");
        request.body = Bytes(body.begin(), body.end());
    }
    const HttpReply reply = co_await transport_.data(std::move(request));
    if (!reply.response) {
        throw SignInServiceError(std::nullopt, "The sign-in service did not answer.");
    }
    const int status = reply.response->statusCode;
    if (status >= 200 && status < 300) {
        if (auto issued = reply.response->headers.value("Authorization");
            issued && !issued->empty()) {
            // Only a 2xx reply can replace the credential, and this finishes before the body is
            // returned, so the next step's request already carries the new one.
            co_await keepCredential(std::move(*issued));
        }
        co_return std::string(asStringView(reply.body));
    }
    // Stays empty when the reply has no readable error code; prepareEmailCode then does not try a
    // sign-up.
    std::optional<std::string> errorCode;
    std::string message =
        "The sign-in service refused the request (HTTP " + std::to_string(status) + ").";
    try {
        const OrderedJson document = parseJsonObjectOrArray(asStringView(reply.body));
        const JsonReader reader(document);
        if (const auto list = reader.find(api::errors)) {
            const auto entries = list->asArray();
            if (!entries.empty()) {
                // Only the first entry counts. Its long message is preferred, then its short one,
                // and the generic text with the status remains if both are missing or empty.
                errorCode = entries.front().optionalString(api::errorCode);
                auto text = entries.front().optionalString(api::errorLongMessage);
                if (!text || text->empty()) {
                    text = entries.front().optionalString(api::errorMessage);
                }
                if (text && !text->empty()) {
                    message = *text;
                }
            }
        }
    } catch (const DecodingError&) {
        // No error document: the status says it all.
    }
    throw SignInServiceError(std::move(errorCode), std::move(message), status);
}

Task<std::optional<std::string>> HttpsSignInServiceClient::lastActiveSessionID() {
    const std::string body = co_await send("GET", std::string(api::client), {});
    try {
        const OrderedJson document = parseJsonObjectOrArray(body);
        const auto client = responseObject(JsonReader(document));
        // No client object and no active session id give the same result: none.
        co_return client ? client->optionalString(api::lastActiveSessionID) : std::nullopt;
    } catch (const DecodingError&) {
        throw unreadableReply();
    }
}

Task<bool> HttpsSignInServiceClient::hasSession() {
    // The answer is cached as well, so a later activeSessionToken() can use the id without asking
    // again; an answer of none clears an older id.
    activeSessionID_ = co_await lastActiveSessionID();
    co_return activeSessionID_.has_value();
}

Task<void> HttpsSignInServiceClient::signOut() {
    co_await send("DELETE", std::string(api::sessions), {});
    // Cleared only after the service accepted the request; if send() throws, the id is kept. The
    // client credential is not touched.
    activeSessionID_.reset();
}

Task<SignInServiceAttempt>
HttpsSignInServiceClient::startEmailCodeSignIn(std::string emailAddress) {
    Form created{{std::string(api::identifier), emailAddress}};
    // A refusal of the address throws here with the service's code, before any code is requested;
    // prepareEmailCode uses that code to choose between failing and signing up.
    const std::string createdBody =
        co_await send("POST", std::string(api::signIns), std::move(created));
    SignInServiceAttempt attempt = attemptFrom(createdBody);
    // The address id is needed for the second request, so an attempt without an e-mail code factor
    // cannot go on.
    if (!attempt.emailAddressID) {
        throw SignInServiceError(std::nullopt,
                                 "The sign-in service offers no email code for this address.");
    }
    Form prepare{{std::string(api::strategy), std::string(api::emailCode)},
                 {std::string(api::emailAddressID), *attempt.emailAddressID}};
    const std::string preparedBody =
        co_await send("POST", pathFor(api::signInPrefix, attempt.id, api::prepareFirstFactor),
                      std::move(prepare));
    SignInServiceAttempt prepared = attemptFrom(preparedBody);
    // The second reply may lack the factor list, so the id found in the first is carried over to
    // the returned attempt.
    if (!prepared.emailAddressID) {
        prepared.emailAddressID = attempt.emailAddressID;
    }
    co_return prepared;
}

// Only creates the sign-up; no code is requested until the returned attempt is passed to
// sendSignUpEmailCode().
Task<SignInServiceAttempt> HttpsSignInServiceClient::createSignUp(std::string emailAddress,
                                                                  bool legalAccepted) {
    Form form{{std::string(api::emailAddress), emailAddress},
              {std::string(api::legalAccepted), legalAccepted ? "true" : "false"}};
    const std::string body = co_await send("POST", std::string(api::signUps), std::move(form));
    co_return attemptFrom(body);
}

Task<SignInServiceAttempt>
HttpsSignInServiceClient::sendSignUpEmailCode(SignInServiceAttempt signUp) {
    // Unlike the sign-in, this names no address id: the strategy and the sign-up's id in the path
    // are all that is sent.
    Form form{{std::string(api::strategy), std::string(api::emailCode)}};
    const std::string body = co_await send(
        "POST", pathFor(api::signUpPrefix, signUp.id, api::prepareVerification), std::move(form));
    co_return attemptFrom(body);
}

// Differs from verifySignUpCode() only in the path, so the caller must pick the one matching the
// kind of attempt. A refused code leaves through the exception from send().
Task<SignInServiceAttempt> HttpsSignInServiceClient::verifySignInCode(SignInServiceAttempt signIn,
                                                                      std::string code) {
    Form form{{std::string(api::strategy), std::string(api::emailCode)},
              {std::string(api::code), code}};
    const std::string body = co_await send(
        "POST", pathFor(api::signInPrefix, signIn.id, api::attemptFirstFactor), std::move(form));
    co_return attemptFrom(body);
}

Task<SignInServiceAttempt> HttpsSignInServiceClient::verifySignUpCode(SignInServiceAttempt signUp,
                                                                      std::string code) {
    Form form{{std::string(api::strategy), std::string(api::emailCode)},
              {std::string(api::code), code}};
    const std::string body = co_await send(
        "POST", pathFor(api::signUpPrefix, signUp.id, api::attemptVerification), std::move(form));
    co_return attemptFrom(body);
}

Task<void> HttpsSignInServiceClient::setActiveSession(std::string sessionID) {
    Form form{{std::string(api::activeOrganizationID), ""}};
    co_await send("POST", pathFor(api::sessionPrefix, sessionID, api::touch), std::move(form));
    // Recorded only after the service accepted the request, and moved from only now because the
    // path above still needed the value.
    activeSessionID_ = std::move(sessionID);
}

Task<std::optional<std::string>>
HttpsSignInServiceClient::activeSessionToken(std::chrono::seconds /*expirationBuffer*/) {
    // Without a cached id, for instance after configure(), the service is asked which session was
    // last active; if it names none, no token is requested.
    if (!activeSessionID_) {
        activeSessionID_ = co_await lastActiveSessionID();
        if (!activeSessionID_) {
            co_return std::nullopt;
        }
    }
    const std::string body =
        co_await send("POST", pathFor(api::sessionPrefix, *activeSessionID_, api::tokens), {});
    try {
        const OrderedJson document = parseJsonObjectOrArray(body);
        const JsonReader reader(document);
        // The token is accepted at the top level first, then under "response". If neither has it
        // the result is none, which verifyCode reports as missingSessionToken.
        if (auto token = reader.optionalString(api::jwt)) {
            co_return token;
        }
        const auto object = responseObject(reader);
        co_return object ? object->optionalString(api::jwt) : std::nullopt;
    } catch (const DecodingError&) {
        throw unreadableReply();
    }
}

} // namespace murla
