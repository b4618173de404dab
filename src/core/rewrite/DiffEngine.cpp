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
#include <deque>
#include <functional>
#include <span>
#include <string>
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

// A word or white-space run of one text. Tokens are compared through `key`, one small integer
// per distinct NFC form shared by both texts, because the alignment compares them many times;
// `slot` is the alignment's own index for the key.
struct Token {
    std::string_view text;
    std::uint32_t key = 0;
    std::uint32_t slot = 0;
};

using TokenSpan = std::pair<const Token*, std::size_t>; // first token, count

// Splits texts into tokens and numbers the distinct canonical forms of the tokens of both. An
// ASCII token is its own NFC form and is looked up through a view of the caller's text; only
// other tokens are normalised and kept. Open addressing, kept at most half full.
class Tokenizer {
public:
    // Maximal runs of white space and of everything else, cut between scalars (a combining mark
    // after a space starts a word token of its own).
    std::vector<Token> tokens(std::string_view text) {
        std::vector<Token> out;
        out.reserve(text.size() / 4 + 1);
        std::size_t offset = 0;
        while (offset < text.size()) {
            const std::size_t start = offset;
            bool ascii = true;
            const bool runIsSpace = spaceAt(text, offset, ascii);
            while (offset < text.size()) {
                const auto byte = static_cast<unsigned char>(text[offset]);
                if (byte < 0x80) {
                    if (isAsciiSpace(byte) != runIsSpace) {
                        break;
                    }
                    ++offset;
                    continue;
                }
                std::size_t next = offset;
                if (spaceAt(text, next, ascii) != runIsSpace) {
                    break;
                }
                offset = next;
            }
            out.push_back(token(text.substr(start, offset - start), ascii));
        }
        return out;
    }

    std::size_t keyCount() const { return count_; }

private:
    struct Slot {
        std::string_view form;
        std::size_t hash = 0;
        std::uint32_t key = kEmpty;
    };
    static constexpr std::uint32_t kEmpty = UINT32_MAX;

    static std::array<std::uint32_t, 256> filledByteKeys() {
        std::array<std::uint32_t, 256> keys{};
        keys.fill(kEmpty);
        return keys;
    }

    static bool isAsciiSpace(unsigned char byte) {
        return byte == ' ' || (byte >= 0x09 && byte <= 0x0D);
    }

    // Whether the scalar at `offset` is white space; moves past it and clears `ascii` when it
    // is not ASCII.
    static bool spaceAt(std::string_view text, std::size_t& offset, bool& ascii) {
        const auto lead = static_cast<unsigned char>(text[offset]);
        if (lead < 0x80) {
            ++offset;
            return isAsciiSpace(lead);
        }
        ascii = false;
        return unicode::isWhiteSpace(unicode::nextScalar(text, offset));
    }

    Token token(std::string_view text, bool ascii) {
        if (ascii) {
            return Token{text, keyOf(text, nullptr)};
        }
        std::string form = unicode::nfc(text);
        return Token{text, keyOf(form, &form)};
    }

    Slot& find(std::string_view form, std::size_t hash) {
        const std::size_t mask = slots_.size() - 1;
        for (std::size_t i = hash & mask;; i = (i + 1) & mask) {
            const Slot& slot = slots_[i];
            if (slot.key == kEmpty || (slot.hash == hash && slot.form == form)) {
                return slots_[i];
            }
        }
    }

    // `owned` holds the form when it is not a view of the caller's text; it is kept only when
    // the form is new.
    std::uint32_t keyOf(std::string_view form, std::string* owned) {
        if (form.size() == 1) {
            // Single spaces and one-letter words are a large share of all tokens.
            std::uint32_t& key = byteKeys_[static_cast<unsigned char>(form[0])];
            if (key == kEmpty) {
                key = static_cast<std::uint32_t>(count_++);
            }
            return key;
        }
        const std::size_t hash = std::hash<std::string_view>{}(form);
        if (const Slot& slot = find(form, hash); slot.key != kEmpty) {
            return slot.key;
        }
        if (owned != nullptr) {
            form = normalised_.emplace_back(std::move(*owned));
        }
        if (2 * (count_ + 1) > slots_.size()) {
            grow();
        }
        Slot& slot = find(form, hash);
        slot = Slot{form, hash, static_cast<std::uint32_t>(count_++)};
        return slot.key;
    }

    void grow() {
        std::vector<Slot> old(std::max<std::size_t>(64, 2 * slots_.size()));
        old.swap(slots_);
        for (const Slot& slot : old) {
            if (slot.key != kEmpty) {
                find(slot.form, slot.hash) = slot;
            }
        }
    }

    std::vector<Slot> slots_ = std::vector<Slot>(256);
    std::array<std::uint32_t, 256> byteKeys_ = filledByteKeys();
    std::deque<std::string> normalised_; // stable addresses for the views in slots_
    std::size_t count_ = 0;
};

// Diff steps as they are found, a run of one operation joined into one text.
class PieceWriter {
public:
    void add(DiffOperation operation, TokenSpan span) {
        if (span.second == 0) {
            return;
        }
        std::string& text = textFor(operation);
        for (std::size_t i = 0; i < span.second; ++i) {
            text += span.first[i].text;
        }
    }

    void add(DiffOperation operation, std::string_view text) {
        if (!text.empty()) {
            textFor(operation) += text;
        }
    }

    std::vector<std::pair<DiffOperation, std::string>> take() { return std::move(pieces_); }

private:
    std::string& textFor(DiffOperation operation) {
        if (pieces_.empty() || pieces_.back().first != operation) {
            pieces_.emplace_back(operation, std::string());
        }
        return pieces_.back().second;
    }

    std::vector<std::pair<DiffOperation, std::string>> pieces_;
};

void appendReplacement(PieceWriter& out, TokenSpan a, TokenSpan b) {
    out.add(DiffOperation::remove, a);
    out.add(DiffOperation::insert, b);
}

// Hirschberg's alignment: memory linear in the revised side. Each split needs the last row of
// the LCS length table of one half against the revised side; that row is computed 64 columns
// per machine word with the bit-parallel LCS recurrence (Allison-Dix, in Hyyrö's form), which
// yields exactly the values of the cell-by-cell table, so the splits and the alignment do not
// depend on how the row is computed.
class Aligner {
public:
    // `a` and `b` are the whole stretches to align; every later span lies within them. Sets
    // the `slot` of every token of `a`.
    Aligner(PieceWriter& out, std::size_t keyCount, std::span<Token> a, TokenSpan b)
        : out_(out), revised_(b), stride_((b.second + 63) / 64 + 1) {
        // Match masks over all of `b`, one per key found on both sides (only tokens of `a` are
        // ever looked up), read forwards and backwards. At most |a| masks of |b|/64 words: the
        // comparison budget bounds them.
        std::vector<std::uint32_t> slotOf(keyCount, kNoSlot);
        for (const Token& token : a) {
            slotOf[token.key] = kOnlyInA;
        }
        std::uint32_t slots = 0;
        for (std::size_t t = 0; t < b.second; ++t) {
            std::uint32_t& slot = slotOf[b.first[t].key];
            if (slot == kOnlyInA) {
                slot = slots++;
            }
        }
        for (Token& token : a) {
            std::uint32_t& slot = slotOf[token.key];
            if (slot == kOnlyInA) {
                slot = kNoSlot;
            }
            token.slot = slot;
        }
        forwardMasks_.assign(slots * stride_, 0);
        backwardMasks_.assign(slots * stride_, 0);
        for (std::size_t t = 0; t < b.second; ++t) {
            const std::uint32_t slot = slotOf[b.first[t].key];
            if (slot != kNoSlot) {
                const std::size_t back = b.second - 1 - t;
                forwardMasks_[slot * stride_ + t / 64] |= std::uint64_t{1} << (t % 64);
                backwardMasks_[slot * stride_ + back / 64] |= std::uint64_t{1} << (back % 64);
            }
        }
    }

    void align(TokenSpan a, TokenSpan b) {
        if (a.second == 0 || b.second == 0) {
            appendReplacement(out_, a, b);
            return;
        }
        // Equal stretches have one alignment of full length, the one the halving would find.
        if (a.second == b.second &&
            std::equal(a.first, a.first + a.second, b.first,
                       [](const Token& x, const Token& y) { return x.key == y.key; })) {
            out_.add(DiffOperation::equal, a);
            return;
        }
        if (a.second == 1) {
            const Token& only = a.first[0];
            for (std::size_t k = 0; k < b.second; ++k) {
                if (b.first[k].key == only.key) {
                    out_.add(DiffOperation::insert, TokenSpan{b.first, k});
                    out_.add(DiffOperation::equal, only.text);
                    out_.add(DiffOperation::insert, TokenSpan{b.first + k + 1, b.second - k - 1});
                    return;
                }
            }
            appendReplacement(out_, a, b);
            return;
        }
        const std::size_t mid = a.second / 2;
        const TokenSpan firstHalf{a.first, mid};
        const TokenSpan secondHalf{a.first + mid, a.second - mid};
        const std::size_t m = b.second;
        lcsBits(firstHalf, b, false, forward_);
        lcsBits(secondHalf, b, true, backward_);
        // The first j maximising LCS(firstHalf, b[..j]) + LCS(secondHalf, b[j..]).
        auto gained = [](const std::vector<std::uint64_t>& bits, std::size_t j) {
            return static_cast<std::size_t>(((bits[j / 64] >> (j % 64)) & 1) ^ 1);
        };
        std::size_t ahead = 0;  // LCS(firstHalf, b[..j])
        std::size_t behind = 0; // LCS(secondHalf, b[j..])
        for (std::size_t j = 0; j < m; ++j) {
            behind += gained(backward_, j);
        }
        std::size_t split = 0;
        std::size_t best = behind;
        for (std::size_t j = 1; j <= m; ++j) {
            ahead += gained(forward_, j - 1);
            behind -= gained(backward_, m - j);
            if (ahead + behind > best) {
                best = ahead + behind;
                split = j;
            }
        }
        align(firstHalf, {b.first, split});
        align(secondHalf, {b.first + split, m - split});
    }

private:
    static constexpr std::uint32_t kNoSlot = UINT32_MAX;
    static constexpr std::uint32_t kOnlyInA = UINT32_MAX - 1;

    // The last row of the LCS length table of x against y (both walked backwards when
    // `reversed`), as bits: bit j is clear exactly where row[j + 1] = row[j] + 1. Bits past the
    // end of y only ever receive carries from below, so they are never masked off.
    void lcsBits(TokenSpan x, TokenSpan y, bool reversed, std::vector<std::uint64_t>& bits) {
        const std::size_t m = y.second;
        const std::size_t words = (m + 63) / 64;
        const auto start = static_cast<std::size_t>(y.first - revised_.first);
        // Where y's first bit sits in the masks over all of the revised stretch.
        const std::size_t shift = reversed ? revised_.second - start - m : start;
        const std::uint64_t* masks = reversed ? backwardMasks_.data() : forwardMasks_.data();
        const std::size_t offset = shift / 64;
        const unsigned bitShift = shift % 64;
        auto matchWord = [&](const std::uint64_t* mask, std::size_t w) {
            const std::uint64_t low = mask[offset + w] >> bitShift;
            return bitShift == 0 ? low : low | (mask[offset + w + 1] << (64 - bitShift));
        };

        bits.assign(words, ~std::uint64_t{0});
        auto slotAt = [&](std::size_t i) { return x.first[reversed ? x.second - 1 - i : i].slot; };
        if (words == 1) {
            // Most spans of the halving are this short: no carry between words.
            std::uint64_t v = bits[0];
            for (std::size_t i = 0; i < x.second; ++i) {
                const std::uint32_t slot = slotAt(i);
                if (slot != kNoSlot) {
                    const std::uint64_t match = matchWord(masks + slot * stride_, 0);
                    const std::uint64_t u = v & match;
                    v = (v + u) | (v & ~match);
                }
            }
            bits[0] = v;
            return;
        }
        for (std::size_t i = 0; i < x.second; ++i) {
            const std::uint32_t slot = slotAt(i);
            if (slot == kNoSlot) {
                continue; // no match anywhere in y: the row does not change
            }
            const std::uint64_t* mask = masks + slot * stride_;
            std::uint64_t carry = 0;
            for (std::size_t w = 0; w < words; ++w) {
                const std::uint64_t match = matchWord(mask, w);
                const std::uint64_t v = bits[w];
                const std::uint64_t u = v & match;
                const std::uint64_t withCarry = v + carry;
                const std::uint64_t sum = withCarry + u;
                carry = static_cast<std::uint64_t>(withCarry < carry) |
                        static_cast<std::uint64_t>(sum < u);
                bits[w] = sum | (v & ~match);
            }
        }
    }

    PieceWriter& out_;
    TokenSpan revised_;
    std::size_t stride_; // words per mask, one spare so a shifted read may run one word over
    std::vector<std::uint64_t> forwardMasks_;  // bit t: revised token t has the key
    std::vector<std::uint64_t> backwardMasks_; // bit t: revised token |b| - 1 - t has it
    std::vector<std::uint64_t> forward_;
    std::vector<std::uint64_t> backward_;
};

// Above this many token comparisons per pass the middle is shown as one replacement.
constexpr std::size_t kAlignmentBudget = 1'000'000;

} // namespace

namespace DiffEngine {

std::vector<DiffToken> diffWords(std::string_view original, std::string_view revised) {
    PieceWriter pieces;
    if (unicode::canonicallyEqual(original, revised)) {
        pieces.add(DiffOperation::equal, original);
    } else {
        Tokenizer tokenizer;
        std::vector<Token> o = tokenizer.tokens(original);
        const std::vector<Token> r = tokenizer.tokens(revised);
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

        pieces.add(DiffOperation::equal, TokenSpan{o.data(), prefix});
        const TokenSpan a{o.data() + prefix, n - prefix - suffix};
        const TokenSpan b{r.data() + prefix, m - prefix - suffix};
        if (a.second > 0 && kAlignmentBudget / a.second < b.second) {
            appendReplacement(pieces, a, b);
        } else {
            Aligner(pieces, tokenizer.keyCount(), std::span(o).subspan(prefix, a.second), b)
                .align(a, b);
        }
        pieces.add(DiffOperation::equal, TokenSpan{o.data() + n - suffix, suffix});
    }

    auto merged = pieces.take();
    std::vector<DiffToken> tokens;
    tokens.reserve(merged.size());
    for (auto& [operation, text] : merged) {
        tokens.push_back(DiffToken{tokenID(), operation, Text(std::move(text))});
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
