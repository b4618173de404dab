#pragma once

// Per-account local data is filed under a hash of the account's identity, never under the
// identity itself. Each store hashes with a namespace of its own, so one account has unrelated
// ids in different stores.

#include <optional>
#include <string>
#include <string_view>

namespace murla {

// Lower-case hex SHA-256 (64 characters) of: namespace, NUL, kind, NUL, provider, NUL, subject.
// The provider is trimmed of white space and line breaks and lower-cased; an absent provider is
// "unknown" (an all-blank one stays empty). Kind and subject are hashed exactly as given.
std::string hashedOwnerID(std::string_view nameSpace, std::string_view kind,
                          const std::optional<std::string>& provider, std::string_view subject);

} // namespace murla
