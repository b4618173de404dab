/*
 * Derives an owner key for account settings from a cloud session, and applies fixed leeways to the
 * session's own expiry checks. ownerScope builds on subject, so a session without an identity has
 * no owner. The time checks take the current time from the caller.
 */
#include "app/account/AccountSettingsOwnership.hpp"

#include "base/Unicode.hpp"

namespace murla {

std::optional<std::string> AccountSettingsOwnership::subject(const CloudAuthSession& session) {
    const auto trimmed = [](const std::optional<Text>& value) {
        return value ? unicode::trim(value->str()) : std::string();
    };
    if (auto user = trimmed(session.userID); !user.empty()) {
        return "user:" + user;
    }
    if (auto external = trimmed(session.externalSubject); !external.empty()) {
        return "external:" + external;
    }
    if (auto email = trimmed(session.email); !email.empty()) {
        return "email:" + unicode::toLower(email);
    }
    if (auto sessionID = trimmed(session.sessionID); !sessionID.empty()) {
        return "session:" + sessionID;
    }
    if (session.generation) {
        return "generation:" + session.generation->lowercaseString();
    }
    return std::nullopt;
}

std::optional<AccountSettingsOwnerScope>
AccountSettingsOwnership::ownerScope(const CloudAuthSession& session) {
    const auto found = subject(session);
    if (!found) {
        return std::nullopt;
    }
    // The provider is passed on untrimmed, and its absence does not prevent a scope.
    const std::optional<std::string> provider =
        session.provider ? std::optional<std::string>(session.provider->str()) : std::nullopt;
    return AccountSettingsOwnerScope::authenticated(provider, *found);
}

bool isCloudAuthSessionUsable(const CloudAuthSession& session, Timestamp now) {
    return session.isUsable(now, kCloudAuthUsableLeeway);
}

bool isCloudAuthSessionDueForRefresh(const CloudAuthSession& session, Timestamp now) {
    return session.shouldRefresh(now, kCloudAuthRefreshLeeway);
}

} // namespace murla
