/*
 * Keeps the accepted rewrites in one JSON array that is read, pruned and rewritten whole. Public
 * operations go through exclusively, which takes the locks; read and write take none themselves
 * and rely on being called inside it. Both append and load pass the entries through retained, so
 * age and count limits are applied there, while write enforces the byte limit. A file that cannot
 * be parsed stops append and load before they write, so it stays as it was.
 */
#include "core/storage/RewriteHistoryStore.hpp"

#include "base/FileLock.hpp"
#include "base/JsonCoding.hpp"

#include <algorithm>

namespace murla {

namespace fs = std::filesystem;
using Case = RewriteHistoryError::Case;

std::string_view rewriteHistoryActionName(WritingActionKind action) {
    switch (action) {
    case WritingActionKind::edit:
        return "fix";
    case WritingActionKind::native:
        return "native";
    case WritingActionKind::translate:
        return "translate";
    }
    return "fix";
}

OrderedJson toJson(const RewriteHistoryEntry& entry) {
    OrderedJson json = OrderedJson::object();
    json["id"] = entry.id.string();
    json["created_at"] = jsonIso8601(entry.createdAt);
    json["platform"] = entry.platform;
    json["processing_mode"] = entry.processingMode;
    json["action"] = entry.action;
    json["input_text"] = entry.inputText.str();
    json["output_text"] = entry.outputText.str();
    putOptional(json, "provider", entry.provider);
    putOptional(json, "model", entry.model);
    putOptional(json, "source_application", entry.sourceApplication);
    return json;
}

void fromJson(const JsonReader& reader, RewriteHistoryEntry& entry) {
    entry.id = reader.require<Uuid>("id");
    entry.createdAt = reader.requireIso8601("created_at");
    entry.platform = reader.requireString("platform");
    entry.processingMode = reader.requireString("processing_mode");
    entry.action = reader.requireString("action");
    entry.inputText = reader.requireText("input_text");
    entry.outputText = reader.requireText("output_text");
    entry.provider = reader.optionalText("provider");
    entry.model = reader.optionalText("model");
    entry.sourceApplication = reader.optionalText("source_application");
}

std::string_view displayName(RewriteHistoryPeriod period) {
    switch (period) {
    case RewriteHistoryPeriod::last7Days:
        return "Last 7 days";
    case RewriteHistoryPeriod::last30Days:
        return "Last 30 days";
    case RewriteHistoryPeriod::all:
        break;
    }
    return "All history";
}

// Spans are elapsed seconds, not calendar days: 604,800 is 7 × 86,400, so an entry exactly seven
// days old is included and one a second older is not. Dates after now are refused even for the
// whole history.
bool includes(RewriteHistoryPeriod period, Timestamp date, Timestamp now) {
    if (date > now) {
        return false;
    }
    switch (period) {
    case RewriteHistoryPeriod::last7Days:
        return date >= now - std::chrono::seconds(604'800);
    case RewriteHistoryPeriod::last30Days:
        return date >= now - std::chrono::seconds(2'592'000);
    case RewriteHistoryPeriod::all:
        break;
    }
    return true;
}

const char* RewriteHistoryError::what() const noexcept {
    switch (case_) {
    case Case::storageUnavailable:
        return "Rewrite history storage is unavailable.";
    case Case::invalidStore:
        return "Rewrite history could not be read.";
    case Case::entryTooLarge:
        return "This rewrite is too large to save in history.";
    case Case::archiveFailed:
        return "The history ZIP could not be created.";
    }
    return "";
}

std::string RewriteHistoryError::userMessage() const {
    return what();
}

RewriteHistoryStore::RewriteHistoryStore(const AppPaths& paths, FileSystem& fileSystem)
    : RewriteHistoryStore(paths.applicationDataDir(), "RewriteHistory", fileSystem) {}

RewriteHistoryStore::RewriteHistoryStore(const fs::path& rootDirectory,
                                         const fs::path& directoryName, FileSystem& fileSystem)
    : directory_(rootDirectory / directoryName), file_(directory_ / "history.json"),
      lockFile_(directory_ / "history.lock"), fileSystem_(fileSystem) {}

// The mutex comes first, so threads of this process queue there before touching the lock file. The
// folder must exist before the lock file can be made in it. Only failures in this setup become
// storageUnavailable; whatever the body throws passes through. Both locks are held until the body
// has returned, the file lock being released first.
template <class Body> auto RewriteHistoryStore::exclusively(Body&& body) {
    std::lock_guard process(processLock_);
    std::optional<FileLock> acrossProcesses;
    try {
        fileSystem_.createDirectories(directory_, 0700);
        acrossProcesses.emplace(lockFile_);
    } catch (const std::exception&) {
        throw RewriteHistoryError(Case::storageUnavailable);
    }
    return body();
}

// Both age bounds are inclusive. The stable sort leaves entries of equal time in their stored
// order, so a just appended one counts as the newest among them. The count limit cuts from the
// front: of 2003 entries the three oldest go.
std::vector<RewriteHistoryEntry>
RewriteHistoryStore::retained(std::vector<RewriteHistoryEntry> entries, Timestamp now) {
    const Timestamp oldest = now - kRetentionInterval;
    std::erase_if(entries, [&](const RewriteHistoryEntry& entry) {
        return entry.createdAt < oldest || entry.createdAt > now;
    });
    std::stable_sort(entries.begin(), entries.end(),
                     [](const auto& a, const auto& b) { return a.createdAt < b.createdAt; });
    if (entries.size() > kMaximumEntries) {
        entries.erase(entries.begin(), entries.end() - kMaximumEntries);
    }
    return entries;
}

// A missing file is an empty history, not an error. The size is checked before the contents are
// loaded, which bounds the memory used. One malformed entry fails the whole read, rather than
// being skipped and then lost at the next write.
std::vector<RewriteHistoryEntry> RewriteHistoryStore::read() {
    if (!fileSystem_.exists(file_)) {
        return {};
    }
    const auto size = fileSystem_.fileSize(file_);
    if (!size || *size > kMaximumStoreBytes) {
        throw RewriteHistoryError(Case::invalidStore);
    }
    try {
        const OrderedJson document = parseJson(fileSystem_.readFile(file_));
        std::vector<RewriteHistoryEntry> entries;
        for (const auto& element : JsonReader(document).asArray()) {
            entries.push_back(element.as<RewriteHistoryEntry>());
        }
        return entries;
    } catch (const std::exception&) {
        throw RewriteHistoryError(Case::invalidStore);
    }
}

void RewriteHistoryStore::write(const std::vector<RewriteHistoryEntry>& entries) {
    // The compact array is "[" + the entries joined by "," + "]", so each entry is encoded once
    // and the oldest are dropped by arithmetic until the whole fits.
    std::vector<std::string> encoded;
    encoded.reserve(entries.size());
    // Starts with the two brackets; each entry after the first also adds its comma. Entries of 10
    // and 20 bytes give 2 + 10 + 21 = 33.
    std::uint64_t total = 2;
    try {
        for (const auto& entry : entries) {
            encoded.push_back(encodeJson(toJson(entry), {.sortKeys = true}));
            total += encoded.back().size() + (encoded.size() > 1 ? 1 : 0);
        }
    } catch (const std::exception&) {
        throw RewriteHistoryError(Case::storageUnavailable);
    }
    std::size_t first = 0;
    // Dropping the oldest frees its bytes and one comma, so 33 becomes 33 - 11 = 22, the brackets
    // and the 20-byte entry. Input must be oldest first, as retained leaves it. The last remaining
    // entry is not dropped.
    while (total > kMaximumStoreBytes && encoded.size() - first >= 2) {
        total -= encoded[first].size() + 1;
        ++first;
    }
    // Reached when the newest entry alone exceeds the limit. It throws before the file is touched,
    // so the earlier history survives.
    if (total > kMaximumStoreBytes) {
        throw RewriteHistoryError(Case::entryTooLarge);
    }
    std::string contents;
    contents.reserve(total);
    contents += '[';
    for (std::size_t i = first; i < encoded.size(); ++i) {
        if (i > first) {
            contents += ',';
        }
        contents += encoded[i];
    }
    contents += ']';
    try {
        fileSystem_.writeAtomic(file_, contents, 0600);
        fileSystem_.setPermissions(file_, 0600);
    } catch (const std::exception&) {
        throw RewriteHistoryError(Case::storageUnavailable);
    }
}

// Reading and writing under one hold of the locks keeps another copy's entries from being
// overwritten. An entry dated after now or past the retention age is pruned at once, without an
// error.
void RewriteHistoryStore::append(const RewriteHistoryEntry& entry, Timestamp now) {
    exclusively([&] {
        std::vector<RewriteHistoryEntry> entries = read();
        entries.push_back(entry);
        write(retained(std::move(entries), now));
    });
}

std::vector<RewriteHistoryEntry> RewriteHistoryStore::load(RewriteHistoryPeriod period,
                                                           Timestamp now) {
    return exclusively([&] {
        // A write cut short by a crash leaves its temp file; opening sweeps it.
        fileSystem_.removeAbandonedTemps(file_);
        const std::vector<RewriteHistoryEntry> stored = read();
        std::vector<RewriteHistoryEntry> kept = retained(stored, now);
        // The comparison covers order as well as content, so a file stored out of order is
        // rewritten too; an unchanged history costs no write.
        if (kept != stored) {
            write(kept);
        }
        // The period filter must follow the write: applied earlier, viewing the last 7 days would
        // erase everything older from the disk.
        std::erase_if(kept, [&](const RewriteHistoryEntry& entry) {
            return !includes(period, entry.createdAt, now);
        });
        std::stable_sort(kept.begin(), kept.end(),
                         [](const auto& a, const auto& b) { return a.createdAt > b.createdAt; });
        return kept;
    });
}

// Does not read the history first, so a file that read rejects can still be cleared. With no file
// there is nothing to do.
void RewriteHistoryStore::clear() {
    exclusively([&] {
        if (fileSystem_.exists(file_)) {
            fileSystem_.remove(file_);
        }
    });
}

} // namespace murla
