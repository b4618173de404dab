#pragma once

// Word diff of a selection against its rewrite, grouped into numbered hunks that the review
// surface lets the user reject one by one.

#include "base/Enum.hpp"
#include "base/JsonFwd.hpp"
#include "base/Text.hpp"
#include "base/Uuid.hpp"

#include <array>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace murla {

enum class DiffOperation { equal, insert, remove };

template <> struct EnumTable<DiffOperation> {
    // `delete` is a keyword, so the deleting case is spelled `remove` in code; its raw value
    // stays "delete".
    static constexpr std::array entries{
        EnumEntry{DiffOperation::equal, "equal"},
        EnumEntry{DiffOperation::insert, "insert"},
        EnumEntry{DiffOperation::remove, "delete"},
    };
};

struct DiffToken {
    Uuid id;
    DiffOperation operation = DiffOperation::equal;
    Text text;

    bool operator==(const DiffToken&) const = default;
};

struct DiffHunk {
    int id = 0;
    std::vector<DiffToken> tokens;

    // At least one insert or delete token.
    bool isChanged() const;
    // The equal and delete texts, in order.
    std::string originalText() const;
    // The equal and insert texts, in order.
    std::string revisedText() const;

    bool operator==(const DiffHunk&) const = default;
};

OrderedJson toJson(const DiffToken& token);
void fromJson(const JsonReader& reader, DiffToken& token);
OrderedJson toJson(const DiffHunk& hunk);
void fromJson(const JsonReader& reader, DiffHunk& hunk);

namespace DiffEngine {

// Tokens whose equal+delete texts rebuild the original and whose equal+insert texts rebuild the
// revision (equal tokens carry the original's form of canonically equivalent text). Every token
// gets a fresh random id.
std::vector<DiffToken> diffWords(std::string_view original, std::string_view revised);

// Runs of unchanged and of changed tokens, numbered from 0 in list order.
std::vector<DiffHunk> hunks(const std::vector<DiffToken>& tokens);

// The text with every rejected change undone; ids of unchanged or unknown hunks are ignored.
std::string revisedText(const std::vector<DiffHunk>& hunks, const std::set<int>& rejectingHunkIds);

// False exactly when the texts are canonically equivalent.
bool hasChanges(std::string_view original, std::string_view revised);

} // namespace DiffEngine

} // namespace murla
