#include "app/settings/GeneralPaneState.hpp"

namespace murla::general_pane {

std::string appVersion(const std::optional<std::string>& shortVersion,
                       const std::optional<std::string>& build) {
    if (shortVersion) {
        if (build && *build != *shortVersion) {
            return *shortVersion + " (" + *build + ")";
        }
        return *shortVersion;
    }
    return build ? *build : std::string("Unknown");
}

std::string accountSummary(const std::optional<CloudSessionResponse>& cloudSession,
                           const std::optional<CloudAuthSession>& authSession) {
    if (cloudSession && cloudSession->auth && cloudSession->auth->email) {
        return cloudSession->auth->email->str();
    }
    if (!authSession) {
        return "Signed out";
    }
    if (authSession->email) {
        return authSession->email->str();
    }
    // A signed-in account without an address must not read as signed out beside "Sign Out".
    if (authSession->externalSubject) {
        return authSession->externalSubject->str();
    }
    return "Signed in";
}

} // namespace murla::general_pane
