#include "core/rewrite/DiffEngine.hpp"

#include "base/Crypto.hpp"
#include "base/Json.hpp"
#include "base/Unicode.hpp"

#include <algorithm>
#include <array>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <unordered_map>
#include <utility>

namespace murla {

bool DiffHunk::isChanged() const {
    return std::any_of(tokens.begin(), tokens.end(),
                       [](const DiffToken& t) { return t.operation != DiffOperation::equal; });
}

std::string DiffHunk::originalText() const {
    std::string out;
    for (const auto& token : tokens) {
        if (token.operation != DiffOperation::insert) {
            out += token.text.str();
        }
    }
    return out;
}

std::string DiffHunk::revisedText() const {
    std::string out;
    for (const auto& token : tokens) {
        if (token.operation != DiffOperation::remove) {
            out += token.text.str();
        }
    }
    return out;
}

OrderedJson toJson(const DiffToken& token) {
    OrderedJson json = OrderedJson::object();
    json["id"] = token.id.string();
    json["operation"] = jsonEnum(token.operation);
    json["text"] = token.text.str();
    return json;
}

void fromJson(const JsonReader& reader, DiffToken& token) {
    const JsonReader id = reader.at("id");
    const auto parsed = Uuid::parse(id.asString());
    if (!parsed) {
        id.fail("not a UUID");
    }
    token.id = *parsed;
    token.operation = reader.requireEnum<DiffOperation>("operation");
    token.text = reader.requireText("text");
}

OrderedJson toJson(const DiffHunk& hunk) {
    OrderedJson json = OrderedJson::object();
    json["id"] = hunk.id;
    OrderedJson tokens = OrderedJson::array();
    for (const auto& token : hunk.tokens) {
        tokens.push_back(toJson(token));
    }
    json["tokens"] = std::move(tokens);
    return json;
}

void fromJson(const JsonReader& reader, DiffHunk& hunk) {
    hunk.id = reader.requireInt32("id");
    hunk.tokens = reader.requireArray<DiffToken>("tokens");
}

namespace {

// Token ids must be unique, not secret: a per-thread xoshiro256** generator seeded once from the
// secure source gives version 4 ids as unlikely to collide as random ones, at a fraction of the
// cost of one draw from the secure source per token.
class TokenIDGenerator {
public:
    TokenIDGenerator() {
        const Bytes seed = crypto::randomBytes(sizeof(state_));
        std::memcpy(state_.data(), seed.data(), sizeof(state_));
        if (state_ == std::array<std::uint64_t, 4>{}) {
            state_[0] = 1; // the all-zero state never leaves zero
        }
    }

    Uuid next() {
        std::array<std::uint8_t, 16> bytes{};
        const std::uint64_t high = step();
        const std::uint64_t low = step();
        std::memcpy(bytes.data(), &high, sizeof(high));
        std::memcpy(bytes.data() + 8, &low, sizeof(low));
        bytes[6] = static_cast<std::uint8_t>((bytes[6] & 0x0f) | 0x40); // version 4
        bytes[8] = static_cast<std::uint8_t>((bytes[8] & 0x3f) | 0x80); // RFC 4122 variant
        return Uuid(bytes);
    }

private:
    std::uint64_t step() {
        const std::uint64_t result = std::rotl(state_[1] * 5, 7) * 9;
        const std::uint64_t t = state_[1] << 17;
        state_[2] ^= state_[0];
        state_[3] ^= state_[1];
        state_[1] ^= state_[2];
        state_[0] ^= state_[3];
        state_[2] ^= t;
        state_[3] = std::rotl(state_[3], 45);
        return result;
    }

    std::array<std::uint64_t, 4> state_{};
};

Uuid tokenID() {
    thread_local TokenIDGenerator generator;
    return generator.next();
}

// A diff step before identifiers are given out; a run of tokens joined into one text.
struct Piece {
    DiffOperation operation;
    std::string text;
};

// A word or white-space run of one text. Tokens are compared through `key`, one integer per
// distinct NFC form shared by both texts, because the alignment compares them many times.
struct Token {
    std::string_view text;
    std::size_t key = 0;
};

using TokenSpan = std::pair<const Token*, std::size_t>; // first token, count

// Maximal runs of white space and of everything else, cut between scalars (a combining mark
// after a space starts a word token of its own).
std::vector<std::string_view> tokenize(std::string_view text) {
    std::vector<std::string_view> tokens;
    std::size_t start = 0;
    std::size_t offset = 0;
    bool runIsSpace = false;
    while (offset < text.size()) {
        const std::size_t scalarStart = offset;
        const bool isSpace = unicode::isWhiteSpace(unicode::nextScalar(text, offset));
        if (scalarStart > 0 && isSpace != runIsSpace) {
            tokens.push_back(text.substr(start, scalarStart - start));
            start = scalarStart;
        }
        runIsSpace = isSpace;
    }
    if (offset > start) {
        tokens.push_back(text.substr(start, offset - start));
    }
    return tokens;
}

bool isAscii(std::string_view text) {
    return std::all_of(text.begin(), text.end(),
                       [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

class TokenKeys {
public:
    std::vector<Token> keyed(const std::vector<std::string_view>& texts) {
        std::vector<Token> tokens;
        tokens.reserve(texts.size());
        for (auto text : texts) {
            std::string form = isAscii(text) ? std::string(text) : unicode::nfc(text);
            auto [it, inserted] = keys_.try_emplace(std::move(form), keys_.size());
            tokens.push_back(Token{text, it->second});
        }
        return tokens;
    }

private:
    std::unordered_map<std::string, std::size_t> keys_;
};

std::string joined(const Token* tokens, std::size_t count) {
    std::string out;
    for (std::size_t i = 0; i < count; ++i) {
        out += tokens[i].text;
    }
    return out;
}

void appendReplacement(std::vector<Piece>& out, TokenSpan a, TokenSpan b) {
    if (a.second > 0) {
        out.push_back({DiffOperation::remove, joined(a.first, a.second)});
    }
    if (b.second > 0) {
        out.push_back({DiffOperation::insert, joined(b.first, b.second)});
    }
}

// Last row of the LCS length table of x against y, walked forwards or backwards.
std::vector<std::size_t> lcsRow(TokenSpan x, TokenSpan y, bool reversed) {
    const std::size_t m = y.second;
    std::vector<std::size_t> row(m + 1, 0);
    auto xAt = [&](std::size_t i) { return x.first[reversed ? x.second - 1 - i : i].key; };
    auto yAt = [&](std::size_t j) { return y.first[reversed ? m - 1 - j : j].key; };
    for (std::size_t i = 0; i < x.second; ++i) {
        const std::size_t key = xAt(i);
        std::size_t diagonal = 0;
        for (std::size_t j = 1; j <= m; ++j) {
            const std::size_t above = row[j];
            row[j] = key == yAt(j - 1) ? diagonal + 1 : std::max(row[j - 1], above);
            diagonal = above;
        }
    }
    return row;
}

// Hirschberg's alignment: memory linear in the revised side.
void linearMemoryDiff(std::vector<Piece>& out, TokenSpan a, TokenSpan b) {
    if (a.second == 0 || b.second == 0) {
        appendReplacement(out, a, b);
        return;
    }
    if (a.second == 1) {
        const Token& only = a.first[0];
        for (std::size_t k = 0; k < b.second; ++k) {
            if (b.first[k].key == only.key) {
                if (k > 0) {
                    out.push_back({DiffOperation::insert, joined(b.first, k)});
                }
                out.push_back({DiffOperation::equal, std::string(only.text)});
                if (k + 1 < b.second) {
                    out.push_back(
                        {DiffOperation::insert, joined(b.first + k + 1, b.second - k - 1)});
                }
                return;
            }
        }
        appendReplacement(out, a, b);
        return;
    }
    const std::size_t mid = a.second / 2;
    const TokenSpan firstHalf{a.first, mid};
    const TokenSpan secondHalf{a.first + mid, a.second - mid};
    const std::size_t m = b.second;
    const auto forward = lcsRow(firstHalf, b, false);
    const auto backward = lcsRow(secondHalf, b, true);
    std::size_t split = 0;
    std::size_t best = 0;
    for (std::size_t j = 0; j <= m; ++j) {
        const std::size_t total = forward[j] + backward[m - j];
        if (j == 0 || total > best) {
            best = total;
            split = j;
        }
    }
    linearMemoryDiff(out, firstHalf, {b.first, split});
    linearMemoryDiff(out, secondHalf, {b.first + split, m - split});
}

// Above this many token comparisons per pass the middle is shown as one replacement.
constexpr std::size_t kAlignmentBudget = 1'000'000;

} // namespace

namespace DiffEngine {

std::vector<DiffToken> diffWords(std::string_view original, std::string_view revised) {
    std::vector<Piece> pieces;
    if (unicode::canonicallyEqual(original, revised)) {
        if (!original.empty()) {
            pieces.push_back({DiffOperation::equal, std::string(original)});
        }
    } else {
        TokenKeys keys;
        const std::vector<Token> o = keys.keyed(tokenize(original));
        const std::vector<Token> r = keys.keyed(tokenize(revised));
        const std::size_t n = o.size();
        const std::size_t m = r.size();

        std::size_t prefix = 0;
        while (prefix < std::min(n, m) && o[prefix].key == r[prefix].key) {
            ++prefix;
        }
        std::size_t suffix = 0;
        while (suffix < std::min(n, m) - prefix && o[n - 1 - suffix].key == r[m - 1 - suffix].key) {
            ++suffix;
        }

        if (prefix > 0) {
            pieces.push_back({DiffOperation::equal, joined(o.data(), prefix)});
        }
        const TokenSpan a{o.data() + prefix, n - prefix - suffix};
        const TokenSpan b{r.data() + prefix, m - prefix - suffix};
        if (a.second > 0 && kAlignmentBudget / a.second < b.second) {
            appendReplacement(pieces, a, b);
        } else {
            linearMemoryDiff(pieces, a, b);
        }
        if (suffix > 0) {
            pieces.push_back({DiffOperation::equal, joined(o.data() + n - suffix, suffix)});
        }
    }

    std::vector<Piece> merged;
    for (auto& piece : pieces) {
        if (!merged.empty() && merged.back().operation == piece.operation) {
            merged.back().text += piece.text;
        } else {
            merged.push_back(std::move(piece));
        }
    }
    std::vector<DiffToken> tokens;
    tokens.reserve(merged.size());
    for (auto& piece : merged) {
        tokens.push_back(DiffToken{tokenID(), piece.operation, std::move(piece.text)});
    }
    return tokens;
}

std::vector<DiffHunk> hunks(const std::vector<DiffToken>& tokens) {
    std::vector<DiffHunk> out;
    bool lastChanged = false;
    for (const auto& token : tokens) {
        const bool changed = token.operation != DiffOperation::equal;
        if (out.empty() || changed != lastChanged) {
            out.push_back(DiffHunk{static_cast<int>(out.size()), {}});
        }
        out.back().tokens.push_back(token);
        lastChanged = changed;
    }
    return out;
}

std::string revisedText(const std::vector<DiffHunk>& hunks, const std::set<int>& rejectingHunkIds) {
    std::string out;
    for (const auto& hunk : hunks) {
        const bool rejected = hunk.isChanged() && rejectingHunkIds.count(hunk.id) > 0;
        out += rejected ? hunk.originalText() : hunk.revisedText();
    }
    return out;
}

bool hasChanges(std::string_view original, std::string_view revised) {
    return !unicode::canonicallyEqual(original, revised);
}

} // namespace DiffEngine

} // namespace murla
