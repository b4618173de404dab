#pragma once

// The one 32-byte key of the two encrypted stores (voice history and pending cloud dictations),
// kept in the desktop's secret store. The first request creates it; every later request, from
// either store or from another running copy of the application, reads the same item.
//
// Creation happens under a cross-process file lock and looks the item up again once the lock is
// held, so two copies starting together end with one key. An existing item is never overwritten,
// and a store that cannot answer (locked, absent, failing) is an error, never a reason to create
// a new key: that would orphan everything encrypted under the old one.

#include "base/AppPaths.hpp"
#include "base/Bytes.hpp"
#include "platform/SecretStore.hpp"

#include <cstddef>
#include <exception>
#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

namespace murla {

class VoiceHistoryKeyError : public std::exception {
public:
    enum class Case { randomFailed, secretStore, invalidData };

    static VoiceHistoryKeyError randomFailed(int status);
    static VoiceHistoryKeyError secretStore(const SecretStoreError& error);
    static VoiceHistoryKeyError invalidData();

    Case errorCase() const { return case_; }
    int status() const { return status_; }
    // The secret store's failure, for secretStore.
    SecretStoreError::Case storeErrorCase() const { return storeCase_; }
    std::string userMessage() const { return message_; }
    const char* what() const noexcept override { return message_.c_str(); }

private:
    VoiceHistoryKeyError(Case errorCase, std::string message);

    Case case_;
    int status_ = 0;
    SecretStoreError::Case storeCase_ = SecretStoreError::Case::failed;
    std::string message_;
};

class KeychainVoiceHistoryKeyStore final {
public:
    // Fills the buffer with secure random bytes; returns 0, or a non-zero status on failure.
    using RandomSource = std::function<int(Bytes&)>;

    static constexpr std::string_view kService = "app.murla.Murla.voice-history";
    static constexpr std::string_view kAccount = "voice-session-history-v1";
    static constexpr std::size_t kKeySize = 32;

    KeychainVoiceHistoryKeyStore(SecretStore& secrets, std::filesystem::path lockFile,
                                 RandomSource randomSource = defaultRandomSource());

    // $XDG_DATA_HOME/app.murla.Murla/voice-history-key.lock
    static std::filesystem::path defaultLockFile(const AppPaths& paths);
    static RandomSource defaultRandomSource();
    static SecretItemKey itemKey() { return {std::string(kService), std::string(kAccount)}; }

    // Throws VoiceHistoryKeyError.
    Bytes loadOrCreateKey();

private:
    std::optional<Bytes> lookup();

    SecretStore& secrets_;
    std::filesystem::path lockFile_;
    RandomSource randomSource_;
};

} // namespace murla
