#pragma once

// Who owns the account dictation setting that the application mirrors, and the two time rules of
// a held session, shared by every account flow.

#include "core/account/AccountSettingsCache.hpp"
#include "core/account/CloudAuthSession.hpp"

#include <chrono>
#include <optional>
#include <string>

namespace murla {

struct AccountSettingsOwnership {
    // The subject naming the account: the first non-blank of "user:" + user id, "external:" +
    // external subject, "email:" + lower-cased e-mail, "session:" + session id, "generation:" +
    // lower-case generation; each trimmed. None when the session has no stable identity.
    static std::optional<std::string> subject(const CloudAuthSession& session);
    // The authenticated owner for that subject under the session's provider, or none.
    static std::optional<AccountSettingsOwnerScope> ownerScope(const CloudAuthSession& session);
};

// How long before its expiry a session's token is no longer sent.
inline constexpr std::chrono::seconds kCloudAuthUsableLeeway{30};
// How long before its expiry a session is refreshed ahead of use.
inline constexpr std::chrono::seconds kCloudAuthRefreshLeeway{120};

// No expiry, or expiry minus 30 s strictly after `now`.
bool isCloudAuthSessionUsable(const CloudAuthSession& session, Timestamp now);
// A refresh token and an expiry, and `now` at or after expiry minus 120 s.
bool isCloudAuthSessionDueForRefresh(const CloudAuthSession& session, Timestamp now);

} // namespace murla
