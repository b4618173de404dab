/*
 * Decides when a bearer token may still be sent and when it is due for renewal, builds the renewed
 * session, and converts sessions to JSON and log text. Both time rules go through one saturating
 * subtraction, so they agree on the instant at which a token stops being usable.
 */
#include "core/account/CloudAuthSession.hpp"

#include "base/JsonCoding.hpp"

#include <ostream>
#include <utility>

namespace murla {
namespace {

// Expiry minus the leeway. An expiry read from outside may sit at the clock's limits, where plain
// subtraction would wrap round and turn a long-expired token into one that never expires.
Timestamp expiryMinusLeeway(Timestamp expiry, std::chrono::duration<double> leeway) {
    // The cast to whole clock ticks drops any finer fraction of the leeway, toward zero.
    const Timestamp::rep leewayTicks =
        std::chrono::duration_cast<Timestamp::duration>(leeway).count();
    Timestamp::rep ticks = 0;
    if (__builtin_sub_overflow(expiry.time_since_epoch().count(), leewayTicks, &ticks)) {
        // A positive leeway can only run past the lower limit, so the result is the earliest time
        // and the token counts as expired; a negative one can only pass the upper limit.
        return leewayTicks > 0 ? Timestamp::min() : Timestamp::max();
    }
    return Timestamp(Timestamp::duration(ticks));
}

const char* sessionFieldPresence(const std::optional<Text>& value) {
    return value ? "set" : "absent";
}

} // namespace

bool CloudAuthSession::isUsable(Timestamp now, std::chrono::duration<double> leeway) const {
    if (!expiresAt) {
        return true;
    }
    // With an expiry at second 1000 and a leeway of 60, the token is usable at 939 but not at 940,
    // where shouldRefresh turns true.
    return expiryMinusLeeway(*expiresAt, leeway) > now;
}

bool CloudAuthSession::shouldRefresh(Timestamp now, std::chrono::duration<double> leeway) const {
    // Without a known expiry no renewal falls due by time, even when a refresh token is present.
    if (!refreshToken || !expiresAt) {
        return false;
    }
    return now >= expiryMinusLeeway(*expiresAt, leeway);
}

CloudAuthSession CloudAuthSession::withRefreshedToken(Text newToken, Text newTokenType,
                                                      std::optional<Text> newRefreshToken,
                                                      std::optional<Timestamp> newExpiresAt,
                                                      Timestamp newIssuedAt) const {
    // Starting from a full copy carries the generation, identity fields and isDev over, which
    // keeps the renewed session tied to the same sign-in.
    CloudAuthSession copy = *this;
    copy.token = std::move(newToken);
    copy.tokenType = std::move(newTokenType);
    if (newRefreshToken) {
        copy.refreshToken = std::move(newRefreshToken);
    }
    copy.expiresAt = newExpiresAt;
    copy.issuedAt = newIssuedAt;
    return copy;
}

// Two absent generations, or two absent refresh tokens, count as equal here.
bool CloudAuthSession::hasSamePersistedCredential(const CloudAuthSession& other) const {
    // The bearer token is compared byte for byte: a token is opaque, never text to normalise.
    return generation == other.generation && token.str() == other.token.str() &&
           refreshToken == other.refreshToken;
}

OrderedJson toJson(const CloudAuthSession& session) {
    OrderedJson json = OrderedJson::object();
    json["token"] = session.token.str();
    json["tokenType"] = session.tokenType.str();
    putOptional(json, "refreshToken", session.refreshToken);
    putOptional(json, "userID", session.userID);
    putOptional(json, "email", session.email);
    putOptional(json, "externalSubject", session.externalSubject);
    putOptional(json, "provider", session.provider);
    putOptional(json, "sessionID", session.sessionID);
    if (session.generation) {
        json["generation"] = session.generation->string();
    }
    // Whole-second dates drop fractions, so a session read back may differ under operator== while
    // hasSamePersistedCredential still matches.
    json["issuedAt"] = jsonIso8601(session.issuedAt);
    if (session.expiresAt) {
        json["expiresAt"] = jsonIso8601(*session.expiresAt);
    }
    json["isDev"] = session.isDev;
    return json;
}

void fromJson(const JsonReader& reader, CloudAuthSession& session) {
    session.token = reader.requireText("token");
    session.tokenType = reader.requireText("tokenType");
    session.refreshToken = reader.optionalText("refreshToken");
    session.userID = reader.optionalText("userID");
    session.email = reader.optionalText("email");
    session.externalSubject = reader.optionalText("externalSubject");
    session.provider = reader.optionalText("provider");
    session.sessionID = reader.optionalText("sessionID");
    session.generation = reader.optional<Uuid>("generation");
    session.issuedAt = reader.requireIso8601("issuedAt");
    session.expiresAt = reader.optionalIso8601("expiresAt");
    session.isDev = reader.requireBool("isDev");
}

// User and session ids appear only as set or absent, and email, subject and provider are left out;
// the generation is printed in full, which lets log lines of one sign-in be matched.
std::ostream& operator<<(std::ostream& out, const CloudAuthSession& session) {
    out << "CloudAuthSession{token=<redacted>, refreshToken="
        << sessionFieldPresence(session.refreshToken) << ", tokenType=" << session.tokenType
        << ", userID=" << sessionFieldPresence(session.userID)
        << ", sessionID=" << sessionFieldPresence(session.sessionID)
        << ", generation=" << (session.generation ? session.generation->string() : "absent")
        << ", issuedAt=" << formatIso8601(session.issuedAt)
        << ", expiresAt=" << (session.expiresAt ? formatIso8601(*session.expiresAt) : "absent")
        << ", isDev=" << (session.isDev ? "true" : "false") << "}";
    return out;
}

} // namespace murla
