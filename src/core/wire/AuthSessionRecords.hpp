#pragma once

// The exchanges that obtain, renew and give up the product's session: trading the sign-in
// service's session token for the product's tokens, refreshing them, signing out, and the body of
// the cloud session check. Token fields are opaque credentials; printing a record that holds one
// shows only whether it is set.

#include "base/Dates.hpp"
#include "base/JsonFwd.hpp"
#include "base/Text.hpp"
#include "core/vocabulary/CloudAuthDescriptor.hpp"

#include <iosfwd>
#include <optional>

namespace murla {

struct AuthSessionExchangeRequest {
    Text sessionToken; // issued by the sign-in service when the e-mail code was verified
    std::optional<Text> platform{};
    std::optional<Text> appVersion{};
    std::optional<Text> deviceLabel{};
    bool ageConfirmed18Plus = false;
    Text termsVersion;
    Text privacyVersion;

    bool operator==(const AuthSessionExchangeRequest&) const = default;
};

// The answer of both the session exchange and the refresh.
struct AuthSessionResponse {
    bool ok = false;
    Text token;
    Text tokenType;
    std::optional<Text> expiresAt{}; // ISO 8601 text as sent; see expiryDate()
    std::optional<Text> refreshToken{};
    std::optional<Text> rotationID{}; // not kept: the rotation id is always derived from the token
    std::optional<Text> userID{};
    std::optional<CloudAuthDescriptor> auth{};

    bool operator==(const AuthSessionResponse&) const = default;

    // The token's expiry, read with fractional seconds or without them. Absent or unreadable
    // text means no known expiry, never a failure.
    std::optional<Timestamp> expiryDate() const;
};

struct AuthRefreshRequest {
    Text refreshToken;
    Text rotationID;

    AuthRefreshRequest() = default;
    // Without a rotation id the request carries the stable id of its refresh token; a given one
    // is kept unchanged, even when empty.
    explicit AuthRefreshRequest(Text refreshToken, std::optional<Text> rotationID = std::nullopt);

    bool operator==(const AuthRefreshRequest&) const = default;
};

struct AuthSignOutRequest {
    std::optional<Text> refreshToken{}; // lets the server revoke it too

    bool operator==(const AuthSignOutRequest&) const = default;
};

struct AuthSignOutResponse {
    bool ok = false;
    bool revoked = false;
    std::optional<Text> sessionID{};
    std::optional<Text> revokeError{};

    bool operator==(const AuthSignOutResponse&) const = default;
};

struct CloudSessionRequest {
    // Honoured only by a server that accepts development cloud sessions.
    std::optional<Text> devUnsafeUserID{};
    std::optional<Text> email{};

    bool operator==(const CloudSessionRequest&) const = default;
};

OrderedJson toJson(const AuthSessionExchangeRequest& request);
void fromJson(const JsonReader& reader, AuthSessionExchangeRequest& request);
OrderedJson toJson(const AuthSessionResponse& response);
void fromJson(const JsonReader& reader, AuthSessionResponse& response);
OrderedJson toJson(const AuthRefreshRequest& request);
void fromJson(const JsonReader& reader, AuthRefreshRequest& request);
OrderedJson toJson(const AuthSignOutRequest& request);
void fromJson(const JsonReader& reader, AuthSignOutRequest& request);
OrderedJson toJson(const AuthSignOutResponse& response);
void fromJson(const JsonReader& reader, AuthSignOutResponse& response);
OrderedJson toJson(const CloudSessionRequest& request);
void fromJson(const JsonReader& reader, CloudSessionRequest& request);

// Redacting printers for the records that carry credentials.
std::ostream& operator<<(std::ostream& out, const AuthSessionExchangeRequest& request);
std::ostream& operator<<(std::ostream& out, const AuthSessionResponse& response);
std::ostream& operator<<(std::ostream& out, const AuthRefreshRequest& request);
std::ostream& operator<<(std::ostream& out, const AuthSignOutRequest& request);

} // namespace murla
