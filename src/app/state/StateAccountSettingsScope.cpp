#include "app/state/MurlaAppState.hpp"

#include "base/Unicode.hpp"

namespace murla {

std::optional<AccountSettingsOwnerScope>
MurlaAppState::accountSettingsOwnerScope(const CloudAuthSession& session) {
    const auto trimmed = [](const std::optional<Text>& text) -> std::string {
        return text ? unicode::trim(text->str()) : std::string();
    };
    std::string subject;
    if (std::string user = trimmed(session.userID); !user.empty()) {
        subject = "user:" + user;
    } else if (std::string external = trimmed(session.externalSubject); !external.empty()) {
        subject = "external:" + external;
    } else if (std::string email = trimmed(session.email); !email.empty()) {
        subject = "email:" + unicode::toLower(email);
    } else if (std::string sessionID = trimmed(session.sessionID); !sessionID.empty()) {
        subject = "session:" + sessionID;
    } else if (session.generation) {
        subject = "generation:" + session.generation->lowercaseString();
    } else {
        return std::nullopt;
    }
    std::optional<std::string> provider;
    if (session.provider) {
        provider = session.provider->str();
    }
    return AccountSettingsOwnerScope::authenticated(provider, subject);
}

} // namespace murla
