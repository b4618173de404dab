#pragma once

// The Style Lab history: the most recent rewrite previews kept as examples (what was selected,
// what the model proposed, where, and what the user did with it) in one small JSON file.

#include "base/AppPaths.hpp"
#include "base/Dates.hpp"
#include "base/Enum.hpp"
#include "base/FileSystem.hpp"
#include "base/JsonFwd.hpp"
#include "base/Text.hpp"
#include "base/Uuid.hpp"
#include "core/vocabulary/WritingAction.hpp"

#include <array>
#include <cstddef>
#include <exception>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

namespace murla {

enum class StyleLabExampleOutcome { preview, accepted, rejected, dismissed };

template <> struct EnumTable<StyleLabExampleOutcome> {
    static constexpr std::array entries{
        EnumEntry{StyleLabExampleOutcome::preview, "preview"},
        EnumEntry{StyleLabExampleOutcome::accepted, "accepted"},
        EnumEntry{StyleLabExampleOutcome::rejected, "rejected"},
        EnumEntry{StyleLabExampleOutcome::dismissed, "dismissed"},
    };
};

struct StyleLabExample {
    Uuid id;
    Timestamp createdAt;
    WritingActionKind action = WritingActionKind::edit;
    ModelExecutionPolicy mode = ModelExecutionPolicy::automatic;
    Text modelDescription;
    // May be empty.
    Text appName;
    Text originalText;
    Text revisedText;
    StyleLabExampleOutcome outcome = StyleLabExampleOutcome::preview;

    // "Fix in Mail - accepted"; an empty application name reads "Unknown app".
    std::string summary() const;

    bool operator==(const StyleLabExample&) const = default;
};

// The file's own form: "createdAt" is a number of seconds since 2001-01-01 00:00:00 UTC and "id"
// the upper-case UUID text.
OrderedJson toJson(const StyleLabExample& example);
void fromJson(const JsonReader& reader, StyleLabExample& example);

class StyleLabHistoryStoreError : public std::exception {
public:
    enum class Case { invalidData };

    explicit StyleLabHistoryStoreError(Case errorCase = Case::invalidData) : case_(errorCase) {}

    Case errorCase() const { return case_; }
    // "Style Lab history could not be decoded."
    std::string userMessage() const;
    const char* what() const noexcept override;

    // Spelt out: a defaulted comparison would have to compare the std::exception base.
    bool operator==(const StyleLabHistoryStoreError& other) const { return case_ == other.case_; }

private:
    Case case_;
};

// Reads and writes the history file; holds no examples itself. Every write is atomic (0600 in a
// 0700 folder), and the read-modify-writes run under a lock on a file beside the history, because
// several copies of the application may share it. Failures of the file system reach the caller
// as std::system_error; a file that does not decode as a whole is StyleLabHistoryStoreError.
class StyleLabHistoryStore final {
public:
    static constexpr std::size_t maximumExamples = 50;

    // <data home>/Murla/StyleLabHistory.json
    static std::filesystem::path defaultFilePath(const AppPaths& paths);

    // Touches no file.
    StyleLabHistoryStore(std::filesystem::path filePath, FileSystem& fileSystem);

    const std::filesystem::path& filePath() const { return filePath_; }
    void setFilePath(std::filesystem::path filePath) { filePath_ = std::move(filePath); }

    // No file is an empty history; nothing is created.
    std::vector<StyleLabExample> load() const;
    void save(const std::vector<StyleLabExample>& examples);
    // Puts the example first (so it replaces a stored one with its id and goes before stored ones
    // of the same date) and returns the list as written. A file that cannot be read or decoded is
    // left as it is.
    std::vector<StyleLabExample> append(const StyleLabExample& example);
    // Removes the file, keeping its folder; nothing to remove is not an error.
    void clear();

    // Blank selections dropped, the first of each id kept, newest first (stable), at most 50.
    static std::vector<StyleLabExample> normalized(std::vector<StyleLabExample> examples);

private:
    std::filesystem::path lockFile() const;
    std::vector<StyleLabExample> read() const;
    void write(const std::vector<StyleLabExample>& normalizedExamples);

    std::filesystem::path filePath_;
    FileSystem* fileSystem_;
};

} // namespace murla
