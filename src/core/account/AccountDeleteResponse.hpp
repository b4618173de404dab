#pragma once

// The answer of "/v1/account/delete". The account flow reads only "ok" (accepted or refused) and,
// for the wording of an accepted deletion, "status" and then "reason"; the counters are carried
// for the record.

#include "base/JsonFwd.hpp"
#include "base/Text.hpp"

#include <cstdint>
#include <optional>
#include <string_view>

namespace murla {

struct AccountDeleteResponse {
    bool ok = false;
    bool deleted = false;
    std::optional<bool> idempotent{};
    std::optional<Text> deletionID{};
    std::optional<Text> status{};
    std::optional<Text> reason{};
    std::optional<std::int64_t> deletedAudioObjects{};
    std::optional<std::int64_t> skippedAudioObjects{};
    std::optional<std::int64_t> deletedOrphanUploads{};
    std::optional<std::int64_t> skippedOrphanUploads{};
    std::optional<bool> clerkSessionRevoked{};
    std::optional<Text> providerSessionRevokeError{};
    std::optional<std::int64_t> deletedProviderAccounts{};
    std::optional<std::int64_t> pendingProviderAccounts{};

    bool operator==(const AccountDeleteResponse&) const = default;

    // The account is gone but the server still cleans up (exact, case-sensitive "pending_cleanup").
    bool cleanupIsPending() const;
};

// The outcome once this computer is signed out; "status" wins over "reason".
std::string_view accountDeletionCompletionMessage(const AccountDeleteResponse& result);
// The server-side part alone, for when the local sign-in changed meanwhile or could not be
// cleared.
std::string_view accountDeletionServerStatusMessage(const AccountDeleteResponse& result);

OrderedJson toJson(const AccountDeleteResponse& result);
void fromJson(const JsonReader& reader, AccountDeleteResponse& result);

} // namespace murla
