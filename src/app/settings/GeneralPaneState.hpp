#pragma once

// Texts of the General pane that follow from the state alone: the version line of the Updates
// section and the one-line account summary (also the account section's row).

#include "core/account/CloudAuthSession.hpp"
#include "core/account/CloudSessionResponse.hpp"

#include <optional>
#include <string>

namespace murla::general_pane {

// "1.4 (52)"; the short version alone when the build equals it; the build alone; else "Unknown".
std::string appVersion(const std::optional<std::string>& shortVersion,
                       const std::optional<std::string>& build);

// The server's e-mail for the account, else the session's, else (signed in without an address)
// the sign-in's subject, else "Signed in"; "Signed out" only without a session. Addresses are
// shown as reported, untrimmed.
std::string accountSummary(const std::optional<CloudSessionResponse>& cloudSession,
                           const std::optional<CloudAuthSession>& authSession);

} // namespace murla::general_pane
