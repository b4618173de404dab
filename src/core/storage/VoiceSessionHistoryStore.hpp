#pragma once

// The user's voice session history: records newest first, bounded by count and age, in one
// encrypted file, with the recordings the user chose to keep in an "audio" folder beside it.
//
// A file that cannot be decrypted or decoded is never rewritten or deleted (a later run with the
// right key finds it intact); only clear() removes it. An older plain-text history is encrypted on
// the first load. Audio clean-up never deletes anything outside the audio folder.

#include "base/AppPaths.hpp"
#include "base/Bytes.hpp"
#include "base/Clock.hpp"
#include "base/FileSystem.hpp"
#include "base/Logger.hpp"
#include "base/Uuid.hpp"
#include "core/storage/VoiceSessionMetadata.hpp"

#include <cstdint>
#include <exception>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

namespace murla {

class VoiceSessionHistoryStoreError : public std::exception {
public:
    enum class Case { missingEncryptionKey, invalidEncryptionKeyLength };

    explicit VoiceSessionHistoryStoreError(Case errorCase) : case_(errorCase) {}
    Case errorCase() const { return case_; }
    std::string userMessage() const;
    const char* what() const noexcept override;

private:
    Case case_;
};

class VoiceSessionHistoryStore final {
public:
    // Returns the 32-byte key or throws; its errors reach the caller unchanged.
    using KeyProvider = std::function<Bytes()>;

    // Part of the file format: changing it makes every existing history unreadable.
    static constexpr std::string_view kAssociatedData = "murla.voice-session-history.v1";

    // $XDG_DATA_HOME/app.murla.Murla/voice-sessions/history.json
    static std::filesystem::path defaultFile(const AppPaths& paths);

    // Without a key provider the store writes the plain array (and cannot read an envelope).
    VoiceSessionHistoryStore(std::filesystem::path file, FileSystem& fileSystem,
                             KeyProvider keyProvider, const Clock& clock = SystemClock::shared(),
                             Logger& logger = SystemLogger::shared());

    const std::filesystem::path& fileURL() const { return file_; }
    std::filesystem::path audioDirectory() const { return file_.parent_path() / "audio"; }

    std::vector<VoiceSessionMetadata> load();
    // Replaces records by session id or puts new ones first, prunes, writes, and deletes the
    // audio of dropped records. Returns the kept records.
    std::vector<VoiceSessionMetadata> upsert(const std::vector<VoiceSessionMetadata>& records,
                                             std::int64_t limit,
                                             std::optional<std::int64_t> retentionDays);
    void upsert(const VoiceSessionMetadata& record, std::int64_t limit,
                std::optional<std::int64_t> retentionDays);
    std::vector<VoiceSessionMetadata> prune(std::int64_t limit,
                                            std::optional<std::int64_t> retentionDays);
    // Moves a finished recording into the audio folder as "<SESSION-UUID>.<ext or wav>" (0600).
    std::filesystem::path retainAudioFile(const std::filesystem::path& source,
                                          const Uuid& sessionID);
    void clear();
    std::vector<VoiceSessionMetadata> clearRetainedAudio();
    bool storedFileIsEncryptedForTesting();

private:
    struct Decoded {
        std::vector<VoiceSessionMetadata> records;
        bool wasLegacyPlaintext = false;
    };

    Bytes key() const;
    Decoded decodeSessions(const std::string& stored) const;
    std::vector<VoiceSessionMetadata> readIfPresent(bool& present);
    void writeSessions(const std::vector<VoiceSessionMetadata>& records);
    std::vector<VoiceSessionMetadata> pruned(std::vector<VoiceSessionMetadata> records,
                                             std::int64_t limit,
                                             std::optional<std::int64_t> retentionDays) const;
    void removeUnreferencedAudio(const std::vector<VoiceSessionMetadata>& from,
                                 const std::vector<VoiceSessionMetadata>& retaining);
    void makePrivateDirectory(const std::filesystem::path& path);

    std::filesystem::path file_;
    FileSystem& fileSystem_;
    KeyProvider keyProvider_;
    const Clock& clock_;
    Logger& logger_;
    std::mutex mutex_;
};

} // namespace murla
