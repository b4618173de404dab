#pragma once

// Hunks written out by hand: equal text, then what a change removes and inserts.

#include "core/rewrite/DiffEngine.hpp"

#include <string>

namespace murla::test {

inline DiffHunk equalHunk(int id, const std::string& text) {
    return {id, {{Uuid::random(), DiffOperation::equal, Text(text)}}};
}

// A changed hunk; an empty side contributes no token.
inline DiffHunk changedHunk(int id, const std::string& removed, const std::string& inserted) {
    DiffHunk hunk{id, {}};
    if (!removed.empty()) {
        hunk.tokens.push_back({Uuid::random(), DiffOperation::remove, Text(removed)});
    }
    if (!inserted.empty()) {
        hunk.tokens.push_back({Uuid::random(), DiffOperation::insert, Text(inserted)});
    }
    return hunk;
}

inline std::string repeated(const std::string& piece, std::size_t count) {
    std::string text;
    for (std::size_t i = 0; i < count; ++i) {
        text += piece;
    }
    return text;
}

} // namespace murla::test
