#pragma once

// Keys, messages and small conversions that several of the state object's flows share. The
// files of this folder compile in batches, so anything two of them need lives here once.

#include "base/Dates.hpp"
#include "base/Unicode.hpp"
#include "base/async/Task.hpp"

#include <chrono>
#include <cstdint>
#include <exception>
#include <string>
#include <string_view>

namespace murla::state_flow {

// Preferences keys.
inline constexpr std::string_view kAPIBaseURLKey = "murla.apiBaseURL";
inline constexpr std::string_view kDevUnsafeUserIDKey = "murla.devUnsafeUserID";
// True after a successful Parakeet preparation; a failed one removes it.
inline constexpr std::string_view kParakeetPreparedKey = "murla.dictation.parakeetPrepared";
// The synced-settings switches and their records: restored at start, removed (never written as
// false) by the account-bound clean-up of a sign-out.
inline constexpr std::string_view kCloudKitSyncEnabledKey = "murla.cloudKitPrivateSync.enabled";
inline constexpr std::string_view kCloudKitSyncLastRevisionKey =
    "murla.cloudKitPrivateSync.lastRevision";
inline constexpr std::string_view kCloudKitSyncLastSyncedAtKey =
    "murla.cloudKitPrivateSync.lastSyncedAt";
inline constexpr std::string_view kServerSyncEnabledKey = "murla.serverSync.enabled";
inline constexpr std::string_view kServerSyncLastRevisionKey = "murla.serverSync.lastRevision";
inline constexpr std::string_view kServerSyncLastSyncedAtKey = "murla.serverSync.lastSyncedAt";
inline constexpr std::string_view kCloudVoiceHistoryEnabledKey = "murla.cloudVoiceHistory.enabled";
inline constexpr std::string_view kCloudVoiceHistoryLastSyncedAtKey =
    "murla.cloudVoiceHistory.lastSyncedAt";
inline constexpr std::string_view kCloudKitSyncKeys[] = {
    kCloudKitSyncEnabledKey, kCloudKitSyncLastRevisionKey, kCloudKitSyncLastSyncedAtKey};
inline constexpr std::string_view kServerSyncKeys[] = {
    kServerSyncEnabledKey, kServerSyncLastRevisionKey, kServerSyncLastSyncedAtKey};
inline constexpr std::string_view kCloudVoiceHistoryKeys[] = {kCloudVoiceHistoryEnabledKey,
                                                              kCloudVoiceHistoryLastSyncedAtKey};

// Messages shown to the user.
inline constexpr std::string_view kInvalidAPIURLMessage = "API URL is invalid.";
inline constexpr std::string_view kClearFailedMessage =
    "Could not clear the local cloud session. Try signing out again.";
inline constexpr std::string_view kSessionExpiredMessage =
    "Cloud session expired. Please sign in again.";

// User-perceived characters, as usage events count them.
inline std::int64_t characterCount(std::string_view text) {
    return static_cast<std::int64_t>(unicode::graphemeCount(text));
}

// Whole milliseconds, truncated toward zero.
inline std::int64_t millisecondsBetween(Timestamp from, Timestamp to) {
    return std::chrono::duration_cast<std::chrono::milliseconds>(to - from).count();
}

inline Timestamp::duration secondsDuration(double seconds) {
    return std::chrono::duration_cast<Timestamp::duration>(std::chrono::duration<double>(seconds));
}

// A failure as the status line says it.
inline std::string describeFailure(const std::exception_ptr& error) {
    try {
        std::rethrow_exception(error);
    } catch (const CancellationError&) {
        return "The operation was cancelled.";
    } catch (const std::exception& caught) {
        return caught.what();
    } catch (...) {
        return "An unknown error occurred.";
    }
}

} // namespace murla::state_flow
