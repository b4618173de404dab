#pragma once

// The signed-in session of the product's cloud service: the bearer token with its expiry, the
// refresh token that renews it, and who it belongs to. The rules for handing out the token and for
// renewing it live here so that every caller splits the time line at the same instant.
//
// The JSON form is the one the session store keeps (camelCase keys, optional fields omitted when
// absent, dates as ISO 8601 in whole seconds). Printing a session never shows its tokens.

#include "base/Dates.hpp"
#include "base/JsonFwd.hpp"
#include "base/Text.hpp"
#include "base/Uuid.hpp"

#include <chrono>
#include <iosfwd>
#include <optional>

namespace murla {

struct CloudAuthSession {
    Text token;
    Text tokenType;
    std::optional<Text> refreshToken{};
    std::optional<Text> userID{};
    std::optional<Text> email{};
    std::optional<Text> externalSubject{};
    std::optional<Text> provider{};
    std::optional<Text> sessionID{};
    // One sign-in: assigned when the sign-in completes and carried through every refresh.
    std::optional<Uuid> generation{};
    Timestamp issuedAt{};
    std::optional<Timestamp> expiresAt{}; // absent: no known expiry
    bool isDev = false;

    bool operator==(const CloudAuthSession&) const = default;

    // The token may still be sent: no expiry is known, or expiry minus the leeway lies strictly
    // after `now`.
    bool isUsable(Timestamp now, std::chrono::duration<double> leeway) const;
    // A refresh is due: there is a refresh token and an expiry, and `now` has reached expiry minus
    // the leeway. With equal leeways this is exactly the complement of isUsable for such a session.
    bool shouldRefresh(Timestamp now, std::chrono::duration<double> leeway) const;
    // A copy carrying the new token. The refresh token is replaced only when a new one is given;
    // the expiry is always replaced, so an absent one leaves the copy without expiry.
    CloudAuthSession withRefreshedToken(Text newToken, Text newTokenType,
                                        std::optional<Text> newRefreshToken,
                                        std::optional<Timestamp> newExpiresAt,
                                        Timestamp newIssuedAt) const;
    // Whether both values stand for the same stored credential: same sign-in generation, the very
    // same token and the same refresh token. Dates and identity details do not matter.
    bool hasSamePersistedCredential(const CloudAuthSession& other) const;
};

OrderedJson toJson(const CloudAuthSession& session);
void fromJson(const JsonReader& reader, CloudAuthSession& session);

// Names the fields that hold values and redacts the credentials.
std::ostream& operator<<(std::ostream& out, const CloudAuthSession& session);

} // namespace murla
