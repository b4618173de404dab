#pragma once

// The writing actions the user accepted, kept on this computer only: one JSON file in a folder of
// its own, bounded on every read and write (180 days, 2000 entries, 16 MiB). Several running
// copies of the application share it, so every operation holds an exclusive flock on
// "history.lock" besides the store's own mutex.

#include "base/AppPaths.hpp"
#include "base/Dates.hpp"
#include "base/Enum.hpp"
#include "base/FileSystem.hpp"
#include "base/JsonFwd.hpp"
#include "base/Text.hpp"
#include "base/Uuid.hpp"
#include "core/vocabulary/WritingAction.hpp"

#include <array>
#include <chrono>
#include <cstddef>
#include <exception>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace murla {

// The platform name stored with each entry.
inline constexpr std::string_view kRewriteHistoryPlatform = "linux";

struct RewriteHistoryEntry {
    Uuid id{};
    Timestamp createdAt{};
    std::string platform;
    std::string processingMode; // "cloud" or "local"
    std::string action;         // "fix", "native" or "translate"
    Text inputText;
    Text outputText;
    std::optional<Text> provider{};
    std::optional<Text> model{};
    std::optional<Text> sourceApplication{};

    bool operator==(const RewriteHistoryEntry&) const = default;
};

// The history's name of a writing action: the edit action is stored as "fix".
std::string_view rewriteHistoryActionName(WritingActionKind action);

OrderedJson toJson(const RewriteHistoryEntry& entry);
void fromJson(const JsonReader& reader, RewriteHistoryEntry& entry);

enum class RewriteHistoryPeriod { last7Days, last30Days, all };

template <> struct EnumTable<RewriteHistoryPeriod> {
    static constexpr std::array entries{
        EnumEntry{RewriteHistoryPeriod::last7Days, "last_7_days"},
        EnumEntry{RewriteHistoryPeriod::last30Days, "last_30_days"},
        EnumEntry{RewriteHistoryPeriod::all, "all"},
    };
};

std::string_view displayName(RewriteHistoryPeriod period);
// Not after `now`, and for the bounded periods not older than their span (inclusive).
bool includes(RewriteHistoryPeriod period, Timestamp date, Timestamp now);

class RewriteHistoryError : public std::exception {
public:
    enum class Case { storageUnavailable, invalidStore, entryTooLarge, archiveFailed };

    explicit RewriteHistoryError(Case errorCase) : case_(errorCase) {}
    Case errorCase() const { return case_; }
    std::string userMessage() const;
    const char* what() const noexcept override;

private:
    Case case_;
};

class RewriteHistoryStore final {
public:
    static constexpr std::size_t kMaximumEntries = 2000;
    static constexpr std::chrono::seconds kRetentionInterval{15'552'000}; // 180 days
    static constexpr std::uint64_t kMaximumStoreBytes = 16'777'216;       // 16 MiB

    // $XDG_DATA_HOME/Murla/RewriteHistory
    explicit RewriteHistoryStore(const AppPaths& paths,
                                 FileSystem& fileSystem = RealFileSystem::shared());
    RewriteHistoryStore(const std::filesystem::path& rootDirectory,
                        const std::filesystem::path& directoryName, FileSystem& fileSystem);

    const std::filesystem::path& fileURL() const { return file_; }
    const std::filesystem::path& directoryURL() const { return directory_; }
    const std::filesystem::path& lockURL() const { return lockFile_; }

    // Throws RewriteHistoryError.
    void append(const RewriteHistoryEntry& entry, Timestamp now);
    // The period's entries, newest first; writes the pruned history back when pruning changed it.
    std::vector<RewriteHistoryEntry> load(RewriteHistoryPeriod period, Timestamp now);
    // Removes the history file (the folder and the lock file stay); removal errors pass through.
    void clear();

    // Oldest first, within the age bounds, at most the newest 2000.
    static std::vector<RewriteHistoryEntry> retained(std::vector<RewriteHistoryEntry> entries,
                                                     Timestamp now);

private:
    template <class Body> auto exclusively(Body&& body);
    std::vector<RewriteHistoryEntry> read();
    void write(const std::vector<RewriteHistoryEntry>& entries);

    std::filesystem::path directory_;
    std::filesystem::path file_;
    std::filesystem::path lockFile_;
    FileSystem& fileSystem_;
    std::mutex processLock_;
};

} // namespace murla
