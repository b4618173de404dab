/*
 * Converts the requests and responses of the session life cycle, from exchange through refresh to
 * sign-out, to and from JSON, and prints some of them for diagnostics. The two outputs differ on
 * purpose: JSON carries tokens in full because the endpoints need them, while the stream operators
 * replace them with a marker or report only their presence. A refresh request also carries a
 * rotation ID, which its constructor derives from the refresh token when the caller gives none.
 */
#include "core/wire/AuthSessionRecords.hpp"

#include "base/JsonCoding.hpp"
#include "core/vocabulary/CloudAuthRefreshRotationID.hpp"

#include <ostream>
#include <utility>

namespace murla {

namespace {

// Reports only whether the optional holds a value, so an empty but present text still prints as
// "set".
const char* presence(const std::optional<Text>& value) {
    return value ? "set" : "absent";
}

} // namespace

// The expiry stays as server text in the record and is parsed on each call, so encoding a decoded
// response gives back the original spelling. A missing expiry yields no date, which callers must
// handle separately from one that has passed.
std::optional<Timestamp> AuthSessionResponse::expiryDate() const {
    if (!expiresAt) {
        return std::nullopt;
    }
    // The tolerant reading accepts a fraction of any length and also whole seconds.
    return parseIso8601Tolerant(expiresAt->view());
}

AuthRefreshRequest::AuthRefreshRequest(Text refreshToken, std::optional<Text> rotationID)
    : refreshToken(std::move(refreshToken)) {
    // Derived from the member, because the parameter of the same name has already been moved from
    // by the initializer. Doing this in the body guarantees that the token is in place first,
    // whatever order the fields are declared in. A supplied ID is kept as given, even if empty;
    // only an absent one is derived.
    this->rotationID = rotationID
                           ? std::move(*rotationID)
                           : Text(CloudAuthRefreshRotationID::stableID(this->refreshToken.view()));
}

// The age confirmation and both accepted versions are written unconditionally, while platform, app
// version and device label are descriptive extras that may be absent.
OrderedJson toJson(const AuthSessionExchangeRequest& request) {
    OrderedJson json = OrderedJson::object();
    json["session_token"] = request.sessionToken.str();
    putOptional(json, "platform", request.platform);
    putOptional(json, "app_version", request.appVersion);
    putOptional(json, "device_label", request.deviceLabel);
    json["age_confirmed_18_plus"] = request.ageConfirmed18Plus;
    json["terms_version"] = request.termsVersion.str();
    json["privacy_version"] = request.privacyVersion.str();
    return json;
}

void fromJson(const JsonReader& reader, AuthSessionExchangeRequest& request) {
    request.sessionToken = reader.requireText("session_token");
    request.platform = reader.optionalText("platform");
    request.appVersion = reader.optionalText("app_version");
    request.deviceLabel = reader.optionalText("device_label");
    request.ageConfirmed18Plus = reader.requireBool("age_confirmed_18_plus");
    request.termsVersion = reader.requireText("terms_version");
    request.privacyVersion = reader.requireText("privacy_version");
}

OrderedJson toJson(const AuthSessionResponse& response) {
    OrderedJson json = OrderedJson::object();
    json["ok"] = response.ok;
    json["token"] = response.token.str();
    json["token_type"] = response.tokenType.str();
    putOptional(json, "expires_at", response.expiresAt);
    putOptional(json, "refresh_token", response.refreshToken);
    putOptional(json, "rotation_id", response.rotationID);
    putOptional(json, "user_id", response.userID);
    putOptional(json, "auth", response.auth);
    return json;
}

// A refresh token and rotation ID are optional in the response, so code that goes on to refresh
// must check for the token before building an AuthRefreshRequest.
void fromJson(const JsonReader& reader, AuthSessionResponse& response) {
    response.ok = reader.requireBool("ok");
    response.token = reader.requireText("token");
    response.tokenType = reader.requireText("token_type");
    response.expiresAt = reader.optionalText("expires_at");
    response.refreshToken = reader.optionalText("refresh_token");
    response.rotationID = reader.optionalText("rotation_id");
    response.userID = reader.optionalText("user_id");
    response.auth = reader.optional<CloudAuthDescriptor>("auth");
}

OrderedJson toJson(const AuthRefreshRequest& request) {
    OrderedJson json = OrderedJson::object();
    json["refresh_token"] = request.refreshToken.str();
    json["rotation_id"] = request.rotationID.str();
    return json;
}

// Unlike the constructor, decoding never derives the rotation ID: it is read as required and kept
// as stored, so a decoded request retains the ID it was created with.
void fromJson(const JsonReader& reader, AuthRefreshRequest& request) {
    request.refreshToken = reader.requireText("refresh_token");
    request.rotationID = reader.requireText("rotation_id");
}

OrderedJson toJson(const AuthSignOutRequest& request) {
    OrderedJson json = OrderedJson::object();
    putOptional(json, "refresh_token", request.refreshToken);
    return json;
}

// The token is optional here, unlike in the refresh request, so a sign-out can be expressed
// without one.
void fromJson(const JsonReader& reader, AuthSignOutRequest& request) {
    request.refreshToken = reader.optionalText("refresh_token");
}

OrderedJson toJson(const AuthSignOutResponse& response) {
    OrderedJson json = OrderedJson::object();
    json["ok"] = response.ok;
    json["revoked"] = response.revoked;
    putOptional(json, "session_id", response.sessionID);
    putOptional(json, "revoke_error", response.revokeError);
    return json;
}

// Success and revocation are separate flags, so a reply with ok true and revoked false decodes
// normally, and callers that care about revocation must read the second flag.
void fromJson(const JsonReader& reader, AuthSignOutResponse& response) {
    response.ok = reader.requireBool("ok");
    response.revoked = reader.requireBool("revoked");
    response.sessionID = reader.optionalText("session_id");
    response.revokeError = reader.optionalText("revoke_error");
}

OrderedJson toJson(const CloudSessionRequest& request) {
    OrderedJson json = OrderedJson::object();
    putOptional(json, "dev_unsafe_user_id", request.devUnsafeUserID);
    putOptional(json, "email", request.email);
    return json;
}

void fromJson(const JsonReader& reader, CloudSessionRequest& request) {
    request.devUnsafeUserID = reader.optionalText("dev_unsafe_user_id");
    request.email = reader.optionalText("email");
}

// Platform and app version are reduced to their presence, and the device label is left out
// entirely. A field added to the record appears in logs only if it is added here too, and any
// credential must be redacted.
std::ostream& operator<<(std::ostream& out, const AuthSessionExchangeRequest& request) {
    return out << "AuthSessionExchangeRequest{sessionToken=<redacted>, platform="
               << presence(request.platform) << ", appVersion=" << presence(request.appVersion)
               << ", ageConfirmed18Plus=" << (request.ageConfirmed18Plus ? "true" : "false")
               << ", termsVersion=" << request.termsVersion
               << ", privacyVersion=" << request.privacyVersion << "}";
}

// The access token is a required field, so it prints a fixed marker, whereas the optional refresh
// token prints "set" or "absent". That still shows whether the session can be refreshed without
// revealing a value.
std::ostream& operator<<(std::ostream& out, const AuthSessionResponse& response) {
    return out << "AuthSessionResponse{ok=" << (response.ok ? "true" : "false")
               << ", token=<redacted>, tokenType=" << response.tokenType
               << ", expiresAt=" << presence(response.expiresAt)
               << ", refreshToken=" << presence(response.refreshToken)
               << ", rotationID=" << presence(response.rotationID)
               << ", userID=" << presence(response.userID)
               << ", auth=" << (response.auth ? "set" : "absent") << "}";
}

std::ostream& operator<<(std::ostream& out, const AuthRefreshRequest& request) {
    return out << "AuthRefreshRequest{refreshToken=<redacted>, rotationID=" << request.rotationID
               << "}";
}

// The marker appears only when a token is present, so a log can tell a sign-out with a token from
// one without.
std::ostream& operator<<(std::ostream& out, const AuthSignOutRequest& request) {
    return out << "AuthSignOutRequest{refreshToken="
               << (request.refreshToken ? "<redacted>" : "absent") << "}";
}

} // namespace murla
