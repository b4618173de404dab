/*
 * Keeps the metadata of voice sessions in one JSON file, encrypted when a key provider is set, and
 * manages the folder of retained recordings those records point to. Changes follow one path: read
 * and decode the file, alter the list, write it back whole, then delete recordings that no kept
 * record names. The public operations take the mutex, while the private helpers rely on their
 * caller to hold it. A recording is moved into the folder by one call and gets its record through
 * a separate upsert, so cleanup has to tolerate new files without a record.
 */
#include "core/storage/VoiceSessionHistoryStore.hpp"

#include "base/Crypto.hpp"
#include "base/Json.hpp"
#include "core/storage/EncryptedEnvelope.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <set>
#include <system_error>

namespace murla {

namespace fs = std::filesystem;
using HistoryStoreError = VoiceSessionHistoryStoreError;

namespace {

// Grace period for files no record names. retainAudioFile puts a recording in place without adding
// its record, so a cleanup running in between must not take it for an orphan.
constexpr std::chrono::seconds kStaleAudioAge{3600};

// Gives paths one absolute form so that they can be compared as text: "/a/b/../c" becomes "/a/c".
// It works on the text and does not resolve symlinks; if no absolute path can be formed, the given
// one is normalised instead.
fs::path standardised(const fs::path& path) {
    std::error_code error;
    const fs::path absolute = fs::absolute(path, error);
    return (error ? path : absolute).lexically_normal();
}

// Uses lstat, so a symlink reports its own time and not that of its target. A file that cannot be
// examined yields nothing, and the age sweep then skips it.
std::optional<Timestamp> modificationTime(const fs::path& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0) {
        return std::nullopt;
    }
    return Timestamp(std::chrono::duration_cast<Timestamp::duration>(
        std::chrono::seconds(info.st_mtim.tv_sec) +
        std::chrono::nanoseconds(info.st_mtim.tv_nsec)));
}

} // namespace

const char* VoiceSessionHistoryStoreError::what() const noexcept {
    switch (case_) {
    case Case::missingEncryptionKey:
        return "Voice history encryption key is unavailable.";
    case Case::invalidEncryptionKeyLength:
        break;
    }
    return "Voice history encryption key must be 32 bytes.";
}

std::string VoiceSessionHistoryStoreError::userMessage() const {
    return what();
}

fs::path VoiceSessionHistoryStore::defaultFile(const AppPaths& paths) {
    return paths.dataHome / kApplicationId / "voice-sessions" / "history.json";
}

VoiceSessionHistoryStore::VoiceSessionHistoryStore(fs::path file, FileSystem& fileSystem,
                                                   KeyProvider keyProvider, const Clock& clock,
                                                   Logger& logger)
    : file_(std::move(file)), fileSystem_(fileSystem), keyProvider_(std::move(keyProvider)),
      clock_(clock), logger_(logger) {}

// Asks the provider afresh on each call and checks the length before the key is used, so a wrong
// key fails with a clear error instead of inside the cipher.
Bytes VoiceSessionHistoryStore::key() const {
    if (!keyProvider_) {
        throw HistoryStoreError(HistoryStoreError::Case::missingEncryptionKey);
    }
    Bytes key = keyProvider_();
    if (key.size() != crypto::kAesGcmKeySize) {
        throw HistoryStoreError(HistoryStoreError::Case::invalidEncryptionKeyLength);
    }
    return key;
}

// Accepts both the encrypted envelope and a plain array, and reports which one it found so that
// load can convert the latter.
VoiceSessionHistoryStore::Decoded
VoiceSessionHistoryStore::decodeSessions(const std::string& stored) const {
    std::optional<EncryptedEnvelope> envelope;
    try {
        envelope = decodeJson<EncryptedEnvelope>(stored);
    } catch (const DecodingError&) {
        // Not an envelope: the plain array of older versions.
    }
    const bool encrypted = envelope && envelope->isCurrentFormat();
    // The key is requested only for an encrypted file, so a plain history can be read without a
    // key provider.
    const OrderedJson document =
        parseJson(encrypted ? envelope->open(key(), kAssociatedData) : stored);
    std::vector<VoiceSessionMetadata> records;
    for (const auto& element : JsonReader(document).asArray()) {
        records.push_back(element.as<VoiceSessionMetadata>());
    }
    return {std::move(records), !encrypted};
}

// The flag separates a missing file from a stored empty list; prune and clearRetainedAudio use it
// to avoid creating a file where there was none.
std::vector<VoiceSessionMetadata> VoiceSessionHistoryStore::readIfPresent(bool& present) {
    present = fileSystem_.exists(file_);
    if (!present) {
        return {};
    }
    return decodeSessions(fileSystem_.readFile(file_)).records;
}

// Without a key provider the array is written as plain JSON. With one, a missing or wrong-sized
// key throws before writeAtomic is reached, so the existing file stays and nothing is written
// unencrypted. The associated data must be the same as in decodeSessions, or opening the envelope
// fails.
void VoiceSessionHistoryStore::writeSessions(const std::vector<VoiceSessionMetadata>& records) {
    OrderedJson array = OrderedJson::array();
    for (const auto& record : records) {
        array.push_back(toJson(record));
    }
    std::string contents = encodeJson(array, {.sortKeys = true, .pretty = true});
    if (keyProvider_) {
        contents = encodeJson(toJson(EncryptedEnvelope::seal(key(), contents, kAssociatedData)));
    }
    fileSystem_.writeAtomic(file_, contents, 0600);
}

// Setting the mode separately also tightens a folder that already existed with wider permissions.
void VoiceSessionHistoryStore::makePrivateDirectory(const fs::path& path) {
    fileSystem_.createDirectories(path, 0700);
    fileSystem_.setPermissions(path, 0700);
}

std::vector<VoiceSessionMetadata>
VoiceSessionHistoryStore::pruned(std::vector<VoiceSessionMetadata> records, std::int64_t limit,
                                 std::optional<std::int64_t> retentionDays) const {
    // No retention value, or one below 1, means no age limit. With 7 days the cutoff lies 604,800
    // seconds back, and a session that ended exactly then is kept.
    if (retentionDays && *retentionDays >= 1) {
        const Timestamp cutoff = clock_.now() - std::chrono::seconds(*retentionDays * 86'400);
        std::erase_if(records, [&](const auto& record) { return record.endedAt < cutoff; });
    }
    // Must precede the cut below, which drops from the end and so removes the sessions that ended
    // longest ago. Equal end times keep their order in the list.
    std::stable_sort(records.begin(), records.end(),
                     [](const auto& a, const auto& b) { return a.endedAt > b.endedAt; });
    // A limit of zero or less empties the history, unlike the usage ledger, which keeps at least
    // one event.
    const auto kept = static_cast<std::size_t>(std::max<std::int64_t>(limit, 0));
    if (records.size() > kept) {
        records.resize(kept);
    }
    return records;
}

// Candidates come from two sources: the paths named by the records in `from`, and old files found
// in the folder itself. Each must then pass the same checks before it is deleted.
void VoiceSessionHistoryStore::removeUnreferencedAudio(
    const std::vector<VoiceSessionMetadata>& from,
    const std::vector<VoiceSessionMetadata>& retaining) {
    const fs::path audio = standardised(audioDirectory());
    // A symlinked audio folder is not ours to clean.
    if (!fileSystem_.isDirectory(audio)) {
        return;
    }
    // A single kept record is enough to protect a file, even when a dropped record names it as
    // well.
    std::set<fs::path> referenced;
    for (const auto& record : retaining) {
        if (record.audioFilePath) {
            referenced.insert(standardised(record.audioFilePath->str()));
        }
    }
    std::vector<fs::path> candidates;
    for (const auto& record : from) {
        if (record.audioFilePath) {
            candidates.push_back(record.audioFilePath->str());
        }
    }
    std::vector<fs::path> entries;
    try {
        entries = fileSystem_.listDirectory(audio);
    } catch (const std::exception&) {
        // An unreadable folder lists as empty.
    }
    // A file last modified 30 minutes ago is passed over by the folder scan, while one of two
    // hours ago becomes a candidate.
    const Timestamp staleBefore = clock_.now() - kStaleAudioAge;
    for (const auto& entry : entries) {
        if (const auto modified = modificationTime(entry); modified && *modified < staleBefore) {
            candidates.push_back(entry);
        }
    }
    std::set<fs::path> seen;
    for (const auto& candidate : candidates) {
        const fs::path path = standardised(candidate);
        // The parent check confines deletion to direct children of the audio folder: a record
        // naming a file elsewhere, or one that leaves the folder through "..", is skipped. The set
        // of seen paths handles a file found through both sources just once.
        if (!seen.insert(path).second || referenced.count(path) != 0 ||
            path.parent_path() != audio || !fileSystem_.exists(path)) {
            continue;
        }
        try {
            fileSystem_.remove(path);
        } catch (const std::system_error& error) {
            // The history has already been written by now, so a failed deletion is logged and the
            // loop moves on. The log line carries the error category and code, not the path.
            logger_.info(LogCategory::lifecycle,
                         "Murla audio cleanup deferred domain=" +
                             std::string(error.code().category().name()) +
                             " code=" + std::to_string(error.code().value()));
        }
    }
}

std::vector<VoiceSessionMetadata> VoiceSessionHistoryStore::load() {
    std::lock_guard lock(mutex_);
    // A write cut short by a crash leaves its temp file; opening sweeps it.
    fileSystem_.removeAbandonedTemps(file_);
    if (!fileSystem_.exists(file_)) {
        return {};
    }
    Decoded decoded = decodeSessions(fileSystem_.readFile(file_));
    // Converts a plain history to the encrypted form on first load. Without a provider it stays
    // plain, and if the key is unusable the error reaches the caller and the file is left
    // unchanged.
    if (decoded.wasLegacyPlaintext && keyProvider_) {
        writeSessions(decoded.records);
    }
    // The move is explicit because returning a member of a local object would otherwise copy it.
    return std::move(decoded.records);
}

std::vector<VoiceSessionMetadata>
VoiceSessionHistoryStore::upsert(const std::vector<VoiceSessionMetadata>& records,
                                 std::int64_t limit, std::optional<std::int64_t> retentionDays) {
    std::lock_guard lock(mutex_);
    makePrivateDirectory(file_.parent_path());
    bool present = false;
    std::vector<VoiceSessionMetadata> all = readIfPresent(present);
    // A known session is replaced in its place and a new one goes to the front. The search covers
    // records added earlier in the same call, so with a repeated session ID the last one wins.
    for (const auto& record : records) {
        auto existing = std::find_if(all.begin(), all.end(), [&](const auto& stored) {
            return stored.sessionID == record.sessionID;
        });
        if (existing != all.end()) {
            *existing = record;
        } else {
            all.insert(all.begin(), record);
        }
    }
    // pruned works on a copy, because the full list is still needed to find the recordings of
    // dropped sessions.
    std::vector<VoiceSessionMetadata> kept = pruned(all, limit, retentionDays);
    // Written before any audio is deleted: if this throws, the old history stays and the
    // recordings it names are still there.
    writeSessions(kept);
    // `all` already contains the replacements, so a path that only the replaced record named is
    // not a candidate here; the folder scan picks that file up once it is old enough.
    removeUnreferencedAudio(all, kept);
    return kept;
}

void VoiceSessionHistoryStore::upsert(const VoiceSessionMetadata& record, std::int64_t limit,
                                      std::optional<std::int64_t> retentionDays) {
    // Takes no lock itself, as the list overload does so.
    upsert(std::vector<VoiceSessionMetadata>{record}, limit, retentionDays);
}

std::vector<VoiceSessionMetadata>
VoiceSessionHistoryStore::prune(std::int64_t limit, std::optional<std::int64_t> retentionDays) {
    std::lock_guard lock(mutex_);
    bool present = false;
    const std::vector<VoiceSessionMetadata> stored = readIfPresent(present);
    if (!present) {
        return {};
    }
    std::vector<VoiceSessionMetadata> kept = pruned(stored, limit, retentionDays);
    writeSessions(kept);
    removeUnreferencedAudio(stored, kept);
    return kept;
}

// Names the file after the session, so keeping a second recording with the same extension replaces
// the first. The returned path is what the caller can store in the session's record.
fs::path VoiceSessionHistoryStore::retainAudioFile(const fs::path& source, const Uuid& sessionID) {
    std::lock_guard lock(mutex_);
    makePrivateDirectory(file_.parent_path());
    makePrivateDirectory(audioDirectory());
    std::string extension = source.extension().string();
    // extension() includes the dot: ".m4a" becomes "m4a", while no extension or a lone "." falls
    // back to "wav".
    extension = extension.size() > 1 ? extension.substr(1) : "wav";
    const fs::path destination = audioDirectory() / (sessionID.string() + "." + extension);
    if (fileSystem_.exists(destination)) {
        fileSystem_.remove(destination);
    }
    fileSystem_.move(source, destination);
    // A moved file can bring its old mode along, so it is set after the move.
    fileSystem_.setPermissions(destination, 0600);
    return destination;
}

// Decodes nothing and so needs no key, which lets a history that can no longer be opened still be
// erased.
void VoiceSessionHistoryStore::clear() {
    std::lock_guard lock(mutex_);
    if (fileSystem_.exists(file_)) {
        fileSystem_.remove(file_);
    }
    if (fileSystem_.exists(audioDirectory())) {
        fileSystem_.removeAll(audioDirectory());
    }
}

std::vector<VoiceSessionMetadata> VoiceSessionHistoryStore::clearRetainedAudio() {
    std::lock_guard lock(mutex_);
    // Deleting the audio comes first, so it happens even if the history then fails to decode or
    // its key is missing.
    if (fileSystem_.exists(audioDirectory())) {
        fileSystem_.removeAll(audioDirectory());
    }
    bool present = false;
    std::vector<VoiceSessionMetadata> records = readIfPresent(present);
    if (!present) {
        return {};
    }
    // The sessions themselves stay; they just stop claiming a recording, so no record points to a
    // deleted file.
    for (auto& record : records) {
        record.rawAudioRetained = false;
        record.audioFilePath.reset();
    }
    writeSessions(records);
    return records;
}

// Tests only whether the file parses as an envelope, without decrypting it or asking for the key.
// Any exception on the way, from reading or decoding, counts as not encrypted.
bool VoiceSessionHistoryStore::storedFileIsEncryptedForTesting() {
    std::lock_guard lock(mutex_);
    try {
        decodeJson<EncryptedEnvelope>(fileSystem_.readFile(file_));
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

} // namespace murla
