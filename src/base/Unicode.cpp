/*
 * Converts, measures, cuts, trims, folds and segments UTF-8 text, using ICU for the Unicode rules
 * and settling many ASCII cases by hand. Scans that decode mostly rest on nextScalar, which moves
 * a byte index over one scalar and reports ill-formed bytes as U+FFFD. Cluster and word functions
 * borrow a per-thread break iterator, attach the caller's text to it and read back offsets in that
 * text's own units. Folding works on ICU strings, while normalising UTF-8 goes straight from bytes
 * to bytes. Word segmentation splits the text into pieces and picks the ASCII or the ICU path for
 * each.
 */
#include "base/Unicode.hpp"

#include <unicode/brkiter.h>
#include <unicode/bytestream.h>
#include <unicode/normalizer2.h>
#include <unicode/uchar.h>
#include <unicode/unistr.h>
#include <unicode/utext.h>
#include <unicode/utf16.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <array>
#include <cstdint>
#include <cstring>
#include <limits>
#include <memory>
#include <optional>
#include <stdexcept>

namespace murla::unicode {

namespace {

// Stands for whatever cannot be decoded or encoded; a genuine U+FFFD in the input looks the same
// to callers.
constexpr char32_t kReplacement = 0xFFFD;

// The cast matters where char is signed: the byte 0xC3 would read as -61 and pass as ASCII.
bool isAscii(char byte) {
    return static_cast<unsigned char>(byte) < 0x80;
}

// Scalars above U+FFFF take a surrogate pair in UTF-16; the rest take one unit.
std::size_t utf16Units(char32_t scalar) {
    return scalar > 0xFFFF ? 2 : 1;
}

// Surrogates and values above U+10FFFF have no UTF-8 form, so they are written as U+FFFD and the
// output stays well-formed. The leading byte's high bits announce the length and each later byte
// carries six bits: U+00E9 becomes C3 A9.
void appendUtf8(std::string& out, char32_t scalar) {
    if (scalar > 0x10FFFF || (scalar >= 0xD800 && scalar <= 0xDFFF)) {
        scalar = kReplacement;
    }
    if (scalar < 0x80) {
        out.push_back(static_cast<char>(scalar));
    } else if (scalar < 0x800) {
        out.push_back(static_cast<char>(0xC0 | (scalar >> 6)));
        out.push_back(static_cast<char>(0x80 | (scalar & 0x3F)));
    } else if (scalar < 0x10000) {
        // For U+20AC the top four bits give E2, the next six 82 and the last six AC.
        out.push_back(static_cast<char>(0xE0 | (scalar >> 12)));
        out.push_back(static_cast<char>(0x80 | ((scalar >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (scalar & 0x3F)));
    } else {
        // U+1F600 becomes F0 9F 98 80 in the same way, its top three bits being zero.
        out.push_back(static_cast<char>(0xF0 | (scalar >> 18)));
        out.push_back(static_cast<char>(0x80 | ((scalar >> 12) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | ((scalar >> 6) & 0x3F)));
        out.push_back(static_cast<char>(0x80 | (scalar & 0x3F)));
    }
}

// Adds ICU's symbolic name for the status to the message. It never returns, so callers may use
// their result straight after the check.
[[noreturn]] void throwIcu(const char* what, UErrorCode status) {
    throw std::runtime_error(std::string(what) + ": " + u_errorName(status));
}

icu::UnicodeString toIcu(std::string_view utf8) {
    // fromUTF8 substitutes U+FFFD for ill-formed sequences.
    return icu::UnicodeString::fromUTF8(
        icu::StringPiece(utf8.data(), static_cast<int32_t>(utf8.size())));
}

std::string fromIcu(const icu::UnicodeString& text) {
    std::string out;
    text.toUTF8String(out);
    return out;
}

// --- Break iterators ---------------------------------------------------------------------------
// Building a break iterator loads rule data, so each thread keeps one of each kind. A UText over
// the caller's bytes is attached per call; the iterator only borrows those bytes for that call.

struct UTextCloser {
    // Runs on the error paths as well, so a UText is closed even when attaching it to an iterator
    // throws.
    void operator()(UText* text) const { utext_close(text); }
};
using UTextPtr = std::unique_ptr<UText, UTextCloser>;

enum class BreakKind { character, word };

// Returns the calling thread's iterator, created on first use and kept until the thread ends. It
// holds one text at a time: attaching another displaces the earlier one, so two iterations of the
// same kind must not overlap on a thread. The root locale keeps boundaries independent of the
// user's language.
icu::BreakIterator& breakIterator(BreakKind kind) {
    thread_local std::unique_ptr<icu::BreakIterator> characters;
    thread_local std::unique_ptr<icu::BreakIterator> words;
    auto& slot = kind == BreakKind::character ? characters : words;
    if (!slot) {
        UErrorCode status = U_ZERO_ERROR;
        slot.reset(kind == BreakKind::character
                       ? icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status)
                       : icu::BreakIterator::createWordInstance(icu::Locale::getRoot(), status));
        if (U_FAILURE(status) || !slot) {
            // Leaves the slot empty so that the next call tries again instead of returning an
            // unusable iterator.
            slot.reset();
            throwIcu("cannot create a break iterator", status);
        }
    }
    return *slot;
}

// Attaches `text` to the thread's iterator of the given kind. The returned UText must outlive the
// iteration.
UTextPtr attach(icu::BreakIterator& iterator, std::string_view text) {
    UErrorCode status = U_ZERO_ERROR;
    // A UText over UTF-8 is indexed by byte, so the boundaries the iterator reports are byte
    // offsets into text.
    UTextPtr ut(utext_openUTF8(nullptr, text.data(), static_cast<int64_t>(text.size()), &status));
    if (U_FAILURE(status)) {
        throwIcu("cannot read text", status);
    }
    iterator.setText(ut.get(), status);
    if (U_FAILURE(status)) {
        throwIcu("cannot segment text", status);
    }
    return ut;
}

// Byte offsets of every grapheme boundary, 0 and text.size() included (just {0} for "").
std::vector<std::size_t> graphemeBoundaries(std::string_view text) {
    std::vector<std::size_t> bounds{0};
    if (text.empty()) {
        return bounds;
    }
    auto& iterator = breakIterator(BreakKind::character);
    auto ut = attach(iterator, text);
    // Setting the text puts the iterator at its start and next() moves on from there, which is why
    // 0 is put in by hand above. The last value before DONE is the text's size.
    for (int32_t b = iterator.next(); b != icu::BreakIterator::DONE; b = iterator.next()) {
        bounds.push_back(static_cast<std::size_t>(b));
    }
    return bounds;
}

// --- Normalisation -----------------------------------------------------------------------------

const icu::Normalizer2& normalizer(bool composed) {
    UErrorCode status = U_ZERO_ERROR;
    // ICU owns and shares the instance, so it is handed out by reference and must not be deleted.
    const icu::Normalizer2* instance = composed ? icu::Normalizer2::getNFCInstance(status)
                                                : icu::Normalizer2::getNFDInstance(status);
    if (U_FAILURE(status) || instance == nullptr) {
        throwIcu("cannot load normalisation data", status);
    }
    return *instance;
}

// Returns already normalised text unchanged, and otherwise has ICU write the normal form directly
// as UTF-8. Ill-formed input is repaired first, so the result is well-formed in either case.
std::string normalizeUtf8(std::string_view text, bool composed) {
    const auto& norm = normalizer(composed);
    std::string repaired;
    if (!isValidUtf8(text)) {
        // The string is declared outside this block because text becomes a view of it and is read
        // until the end of the function.
        repaired = repairUtf8(text);
        text = repaired;
    }
    const icu::StringPiece piece(text.data(), static_cast<int32_t>(text.size()));
    UErrorCode status = U_ZERO_ERROR;
    if (norm.isNormalizedUTF8(piece, status) && U_SUCCESS(status)) {
        return std::string(text);
    }
    // The quick check may have left an error in status, and ICU functions do nothing when handed a
    // failed one.
    status = U_ZERO_ERROR;
    std::string out;
    icu::StringByteSink<std::string> sink(&out, static_cast<int32_t>(text.size()));
    norm.normalizeUTF8(0, piece, sink, nullptr, status);
    if (U_FAILURE(status)) {
        throwIcu("cannot normalise text", status);
    }
    return out;
}

icu::UnicodeString normalizeIcu(const icu::UnicodeString& text, bool composed) {
    UErrorCode status = U_ZERO_ERROR;
    icu::UnicodeString out = normalizer(composed).normalize(text, status);
    if (U_FAILURE(status)) {
        throwIcu("cannot normalise text", status);
    }
    return out;
}

// Fullwidth and halfwidth forms (decomposition types <wide> and <narrow>) become their ordinary
// forms; every other compatibility mapping (ligatures, superscripts, circled digits) is left alone.
icu::UnicodeString foldWidth(const icu::UnicodeString& text) {
    UErrorCode status = U_ZERO_ERROR;
    const icu::Normalizer2* nfkc = icu::Normalizer2::getNFKCInstance(status);
    if (U_FAILURE(status) || nfkc == nullptr) {
        throwIcu("cannot load normalisation data", status);
    }
    icu::UnicodeString out;
    for (int32_t i = 0; i < text.length();) {
        const UChar32 c = text.char32At(i);
        const auto type = u_getIntPropertyValue(c, UCHAR_DECOMPOSITION_TYPE);
        icu::UnicodeString mapped;
        // getRawDecomposition gives just this character's own mapping, such as U+FF21 to A. When
        // it reports none, the character is kept.
        if ((type == U_DT_WIDE || type == U_DT_NARROW) && nfkc->getRawDecomposition(c, mapped)) {
            out.append(mapped);
        } else {
            out.append(c);
        }
        // A character above U+FFFF fills two units; stepping by one would read its trail surrogate
        // as a character of its own.
        i += U16_LENGTH(c);
    }
    return out;
}

// Needs decomposed input: a composed é is a letter and would pass through whole, while e followed
// by U+0301 loses the mark. Spacing marks, as found in several Indic scripts, are kept.
icu::UnicodeString dropNonspacingMarks(const icu::UnicodeString& decomposed) {
    icu::UnicodeString out;
    for (int32_t i = 0; i < decomposed.length();) {
        const UChar32 c = decomposed.char32At(i);
        if (u_charType(c) != U_NON_SPACING_MARK) {
            out.append(c);
        }
        i += U16_LENGTH(c);
    }
    return out;
}

// Case folding, then diacritics removed by decomposing and dropping nonspacing marks. Folding goes
// first so that characters whose folded form carries a mark (İ folds to i + U+0307) lose it too.
std::string foldDiacritics(icu::UnicodeString text) {
    text.foldCase(U_FOLD_CASE_DEFAULT);
    // É has been folded to é, which decomposes to e and U+0301 and ends as e. The final
    // composition rejoins what was split without losing a mark, such as Hangul syllables.
    return fromIcu(normalizeIcu(dropNonspacingMarks(normalizeIcu(text, false)), true));
}

// U_GET_GC_MASK yields a single bit for the scalar's general category, so a mask may join several
// categories with OR.
bool inCategories(char32_t scalar, uint32_t mask) {
    return (U_GET_GC_MASK(static_cast<UChar32>(scalar)) & mask) != 0;
}

} // namespace

// --- Encoding ----------------------------------------------------------------------------------

char32_t nextScalar(std::string_view text, std::size_t& index) {
    // Decodes the scalar at index and moves index past it. The index must be below text.size(),
    // since the first byte is read without a check. An ill-formed sequence still moves it by at
    // least one byte, which lets the callers' loops end.
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    // ICU's macros index with int32_t; texts beyond 2 GiB are not something this app handles.
    auto i = static_cast<std::int32_t>(index);
    const auto length = static_cast<std::int32_t>(text.size());
    UChar32 c = 0;
    U8_NEXT(bytes, i, length, c);
    index = static_cast<std::size_t>(i);
    return c < 0 ? kReplacement : static_cast<char32_t>(c);
}

// ASCII bytes skip the decoder. A negative c from U8_NEXT marks an ill-formed sequence and ends
// the scan; an empty text is valid.
bool isValidUtf8(std::string_view text) {
    const auto* bytes = reinterpret_cast<const std::uint8_t*>(text.data());
    const auto length = static_cast<std::int32_t>(text.size());
    for (std::int32_t i = 0; i < length;) {
        if (bytes[i] < 0x80) {
            ++i;
            continue;
        }
        UChar32 c = 0;
        U8_NEXT(bytes, i, length, c);
        if (c < 0) {
            return false;
        }
    }
    return true;
}

// Swaps each ill-formed sequence for the three bytes of U+FFFD and keeps everything else byte for
// byte: 61 FF 62 becomes 61 EF BF BD 62. Running it on its own result changes nothing.
std::string repairUtf8(std::string_view text) {
    if (isValidUtf8(text)) {
        return std::string(text);
    }
    std::string out;
    out.reserve(text.size() + 8);
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t start = i;
        const char32_t c = nextScalar(text, i);
        // A genuine U+FFFD also lands here and is written back as the same three bytes.
        if (c == kReplacement) {
            appendUtf8(out, c);
        } else {
            out.append(text.substr(start, i - start));
        }
    }
    return out;
}

// An ASCII byte gives one unit, and the four bytes of U+1F600 give two, D83D DE00. An ill-formed
// sequence gives the one unit U+FFFD for at least one byte, so the size bound below holds for it
// too.
std::u16string toUtf16(std::string_view utf8) {
    // Never more units than bytes: written in place, then cut to size.
    std::u16string out(utf8.size(), u'\0');
    std::size_t units = 0;
    for (std::size_t i = 0; i < utf8.size();) {
        if (isAscii(utf8[i])) {
            out[units++] = static_cast<char16_t>(utf8[i++]);
            continue;
        }
        const char32_t c = nextScalar(utf8, i);
        if (c > 0xFFFF) {
            out[units++] = static_cast<char16_t>(U16_LEAD(c));
            out[units++] = static_cast<char16_t>(U16_TRAIL(c));
        } else {
            out[units++] = static_cast<char16_t>(c);
        }
    }
    out.resize(units);
    return out;
}

std::string toUtf8(std::u16string_view utf16) {
    std::string out;
    out.reserve(utf16.size());
    const auto length = static_cast<std::int32_t>(utf16.size());
    for (std::int32_t i = 0; i < length;) {
        UChar32 c = 0;
        U16_NEXT(utf16.data(), i, length, c);
        // U16_NEXT joins a proper pair into one scalar but returns a lone surrogate as it is. That
        // has no UTF-8 form and becomes U+FFFD.
        appendUtf8(out, U16_IS_SURROGATE(c) ? kReplacement : static_cast<char32_t>(c));
    }
    return out;
}

// A value that is not a scalar yields U+FFFD, as appendUtf8 decides.
std::string fromCodePoint(char32_t scalar) {
    std::string out;
    appendUtf8(out, scalar);
    return out;
}

// Gives one element per scalar and U+FFFD for each ill-formed sequence, so a round trip through
// fromScalars repairs such text instead of restoring its bytes.
std::u32string toScalars(std::string_view utf8) {
    std::u32string out;
    out.reserve(utf8.size());
    for (std::size_t i = 0; i < utf8.size();) {
        out.push_back(nextScalar(utf8, i));
    }
    return out;
}

std::string fromScalars(std::u32string_view scalars) {
    std::string out;
    out.reserve(scalars.size());
    for (char32_t c : scalars) {
        appendUtf8(out, c);
    }
    return out;
}

// Counts without building the UTF-16 text, and agrees with the size of toUtf16's result on
// ill-formed input too.
std::size_t utf16Length(std::string_view utf8) {
    std::size_t units = 0;
    for (std::size_t i = 0; i < utf8.size();) {
        units += utf16Units(nextScalar(utf8, i));
    }
    return units;
}

// Counts the units before byteOffset. In the text a, U+1F600, b the middle scalar fills bytes 1 to
// 4, so byte offset 5 gives 3, while offset 3, inside it, rounds down to 1. An offset past the end
// gives the length of the whole text.
std::size_t utf16OffsetFromUtf8(std::string_view utf8, std::size_t byteOffset) {
    std::size_t units = 0;
    for (std::size_t i = 0; i < utf8.size() && i < byteOffset;) {
        const char32_t c = nextScalar(utf8, i);
        if (i > byteOffset) {
            break; // the offset falls inside this sequence
        }
        units += utf16Units(c);
    }
    return units;
}

// The reverse of utf16OffsetFromUtf8, also rounding down: in the text a, U+1F600, b unit 3 is byte
// 5, while unit 2, between the halves of the pair, falls back to byte 1. Offsets past the end give
// utf8.size().
std::size_t utf8OffsetFromUtf16(std::string_view utf8, std::size_t utf16Offset) {
    std::size_t units = 0;
    for (std::size_t i = 0; i < utf8.size();) {
        if (units >= utf16Offset) {
            return i;
        }
        const std::size_t start = i;
        units += utf16Units(nextScalar(utf8, i));
        if (units > utf16Offset) {
            return start; // inside a surrogate pair
        }
    }
    return utf8.size();
}

// Both ends go through utf8OffsetFromUtf16, so neither can split a scalar. In the text a, U+1F600,
// b location 1 with length 2 yields the middle scalar, while length 1 ends inside the pair and
// yields nothing.
std::string substringUtf16(std::string_view utf8, std::size_t utf16Location,
                           std::size_t utf16Length) {
    // A very large length would wrap round when added to the location and put the end before the
    // start. The sum stops at the maximum instead, which reads as the end of the text.
    const std::size_t end = utf16Length > std::numeric_limits<std::size_t>::max() - utf16Location
                                ? std::numeric_limits<std::size_t>::max()
                                : utf16Location + utf16Length;
    const std::size_t from = utf8OffsetFromUtf16(utf8, utf16Location);
    const std::size_t to = utf8OffsetFromUtf16(utf8, end);
    return std::string(utf8.substr(from, to - from));
}

// --- Grapheme clusters -------------------------------------------------------------------------

std::size_t graphemeCount(std::string_view text) {
    // A text of n clusters has n + 1 boundaries, and an empty text has just the 0.
    return graphemeBoundaries(text).size() - 1;
}

// Over UTF-16 the UText is indexed by code unit, so these offsets count units: U+1F600 alone gives
// {0, 2}, where graphemeBoundaries gives {0, 4} for its UTF-8 form.
std::vector<std::size_t> graphemeBoundariesUtf16(std::u16string_view text) {
    std::vector<std::size_t> bounds{0};
    if (text.empty()) {
        return bounds;
    }
    auto& iterator = breakIterator(BreakKind::character);
    UErrorCode status = U_ZERO_ERROR;
    UTextPtr ut(utext_openUChars(nullptr, reinterpret_cast<const UChar*>(text.data()),
                                 static_cast<int64_t>(text.size()), &status));
    if (U_FAILURE(status)) {
        throwIcu("cannot read text", status);
    }
    iterator.setText(ut.get(), status);
    if (U_FAILURE(status)) {
        throwIcu("cannot segment text", status);
    }
    for (int32_t b = iterator.next(); b != icu::BreakIterator::DONE; b = iterator.next()) {
        bounds.push_back(static_cast<std::size_t>(b));
    }
    return bounds;
}

// The views point into the caller's bytes and are valid no longer than those. Each cluster lies
// between two neighbouring boundaries.
std::vector<std::string_view> graphemes(std::string_view text) {
    const auto bounds = graphemeBoundaries(text);
    std::vector<std::string_view> out;
    out.reserve(bounds.size() - 1);
    for (std::size_t i = 1; i < bounds.size(); ++i) {
        out.push_back(text.substr(bounds[i - 1], bounds[i] - bounds[i - 1]));
    }
    return out;
}

// For abc the boundaries are 0, 1, 2 and 3, so a count of 2 cuts at byte 2 and returns ab. A count
// that reaches the number of clusters returns the whole text, which also keeps the index in range.
std::string graphemePrefix(std::string_view text, std::size_t count) {
    const auto bounds = graphemeBoundaries(text);
    if (count >= bounds.size() - 1) {
        return std::string(text);
    }
    return std::string(text.substr(0, bounds[count]));
}

// Drops the first count clusters: a count of 1 on abc leaves bc. For the same count,
// graphemePrefix and this result join up to the full text.
std::string graphemeSuffixFrom(std::string_view text, std::size_t count) {
    const auto bounds = graphemeBoundaries(text);
    if (count >= bounds.size() - 1) {
        return {};
    }
    return std::string(text.substr(bounds[count]));
}

// Counts from the end: with 3 clusters and a count of 2 the cut is at bounds[1], so abc gives bc.
// A count of 0 cuts at the text's size and gives an empty string.
std::string graphemeSuffix(std::string_view text, std::size_t count) {
    const auto bounds = graphemeBoundaries(text);
    const std::size_t clusters = bounds.size() - 1;
    if (count >= clusters) {
        return std::string(text);
    }
    return std::string(text.substr(bounds[clusters - count]));
}

namespace {

// Between two ASCII characters there is always a cluster boundary, except inside CR LF: every rule
// that joins characters (extend, ZWJ, spacing mark, prepend, regional indicator, Hangul, Indic
// conjunct) needs a non-ASCII character on one side. So the answer is known without ICU.
std::optional<bool> asciiBoundary(std::string_view text, std::size_t offset) {
    // Both ends and offsets past the text are answered before a byte is read, so the two indexings
    // below stay in range.
    if (offset == 0 || offset == text.size()) {
        return true;
    }
    if (offset > text.size()) {
        return false;
    }
    const char before = text[offset - 1];
    const char after = text[offset];
    if (isAscii(before) && isAscii(after)) {
        return !(before == '\r' && after == '\n');
    }
    // No value means undecided, not false: the caller has to ask ICU.
    return std::nullopt;
}

// The thread's character iterator over the text, with the text kept readable until it is closed.
struct AttachedCharacters {
    // The iterator member is declared before held because attach, which makes held, already uses
    // it. While such an object is in use, no other grapheme iteration may run on the thread.
    explicit AttachedCharacters(std::string_view text)
        : iterator(breakIterator(BreakKind::character)), held(attach(iterator, text)) {}
    icu::BreakIterator& iterator;
    UTextPtr held;
};

} // namespace

std::string_view firstGrapheme(std::string_view text) {
    return text.empty() ? text : graphemeAfter(text, 0);
}

std::string_view lastGrapheme(std::string_view text) {
    return text.empty() ? text : graphemeBefore(text, text.size());
}

// Gives the byte length of the first count clusters. It stops stepping once it has them, where
// graphemePrefix lists the boundaries of the whole text first. With fewer clusters than asked for,
// end stays at the last boundary, the text's size.
std::size_t graphemePrefixLength(std::string_view text, std::size_t count) {
    if (count == 0 || text.empty()) {
        return 0;
    }
    AttachedCharacters characters(text);
    int32_t end = characters.iterator.first();
    for (std::size_t n = 0; n < count; ++n) {
        const int32_t next = characters.iterator.next();
        if (next == icu::BreakIterator::DONE) {
            break;
        }
        end = next;
    }
    return static_cast<std::size_t>(end);
}

// The ends, offsets past the text and ASCII neighbours are settled without ICU, so the iterator is
// asked only about offsets inside the text.
bool isGraphemeBoundary(std::string_view text, std::size_t offset) {
    if (const auto known = asciiBoundary(text, offset)) {
        return *known;
    }
    AttachedCharacters characters(text);
    return characters.iterator.isBoundary(static_cast<int32_t>(offset)) != 0;
}

// The view runs from the nearest boundary before end up to end itself. It is empty when end is 0
// or past the text.
std::string_view graphemeBefore(std::string_view text, std::size_t end) {
    if (end == 0 || end > text.size()) {
        return {};
    }
    // In ab with end 2, both neighbours of offset 1 are ASCII, so b is returned at once. CR LF
    // answers false and a non-ASCII neighbour gives no answer; both go on to ICU, which keeps CR
    // LF together.
    if (isAscii(text[end - 1]) && asciiBoundary(text, end - 1).value_or(false)) {
        return text.substr(end - 1, 1);
    }
    AttachedCharacters characters(text);
    const int32_t begin = characters.iterator.preceding(static_cast<int32_t>(end));
    const auto start = begin == icu::BreakIterator::DONE ? 0 : static_cast<std::size_t>(begin);
    return text.substr(start, end - start);
}

// The mirror of graphemeBefore: the view runs from begin to the next boundary after it.
std::string_view graphemeAfter(std::string_view text, std::size_t begin) {
    if (begin >= text.size()) {
        return {};
    }
    // The following byte counts too: an e followed by U+0301 has a non-ASCII neighbour, so ICU
    // decides and the two come back as one cluster.
    if (isAscii(text[begin]) && asciiBoundary(text, begin + 1).value_or(false)) {
        return text.substr(begin, 1);
    }
    AttachedCharacters characters(text);
    const int32_t end = characters.iterator.following(static_cast<int32_t>(begin));
    const auto stop = end == icu::BreakIterator::DONE ? text.size() : static_cast<std::size_t>(end);
    return text.substr(begin, stop - begin);
}

// --- White space -------------------------------------------------------------------------------

bool isWhiteSpace(char32_t scalar) {
    // Below 0x80 the white space is the space and TAB to CR, so no property lookup is needed.
    if (scalar < 0x80) {
        return scalar == ' ' || (scalar >= 0x09 && scalar <= 0x0D);
    }
    return u_hasBinaryProperty(static_cast<UChar32>(scalar), UCHAR_WHITE_SPACE) != 0;
}

bool isLineBreak(char32_t scalar) {
    // The range covers LF, VT, FF and CR; the others are NEL and the line and paragraph
    // separators. Scalars are judged singly, so a caller walking over CR LF meets two breaks.
    return (scalar >= 0x0A && scalar <= 0x0D) || scalar == 0x85 || scalar == 0x2028 ||
           scalar == 0x2029;
}

namespace {

// Byte range [first, last) left after dropping white space at either end. Only the ends are read:
// the end is searched backwards a stretch at a time, each stretch decoded forwards from an ASCII
// byte (which always starts a scalar, whatever ill-formed bytes come before it).
std::pair<std::size_t, std::size_t> contentBounds(std::string_view text) {
    // The size doubles as the mark for a text without content, since a real first is below it.
    std::size_t first = text.size();
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t start = i;
        if (!isWhiteSpace(nextScalar(text, i))) {
            first = start;
            break;
        }
    }
    if (first == text.size()) {
        return {text.size(), text.size()};
    }
    for (std::size_t limit = text.size();;) {
        std::size_t from = limit - 1;
        // The byte at first starts a scalar too, so the walk may stop there when it meets no ASCII
        // byte on the way.
        while (from > first && !isAscii(text[from])) {
            --from;
        }
        // Becomes the end of the last scalar in this stretch that is not white space. In ab
        // followed by two spaces, the stretches from bytes 3 and 2 leave it unset; the one from
        // byte 1 holds b and sets it to 2, giving the range [0, 2).
        std::optional<std::size_t> last;
        for (std::size_t i = from; i < limit;) {
            if (!isWhiteSpace(nextScalar(text, i))) {
                last = i;
            }
        }
        if (last) {
            return {first, *last};
        }
        // This stretch was white space alone, so the search goes on before it. The scalar at first
        // is not white space, so a stretch that reaches it sets last and the loop ends.
        limit = from;
    }
}

} // namespace

std::string trim(std::string_view text) {
    const auto [first, last] = contentBounds(text);
    return std::string(text.substr(first, last - first));
}

std::string trimStart(std::string_view text) {
    const auto [first, last] = contentBounds(text);
    return std::string(text.substr(first));
}

std::string trimEnd(std::string_view text) {
    const auto [first, last] = contentBounds(text);
    // The two are equal just for a text without content, where last is the text's size and would
    // return the blanks untrimmed.
    return std::string(text.substr(0, first == last ? 0 : last));
}

// A run at either end shrinks to one space but is not removed. Other scalars are copied by the
// bytes they covered, so ill-formed input passes through unrepaired.
std::string collapseWhiteSpace(std::string_view text) {
    std::string out;
    out.reserve(text.size());
    bool inRun = false;
    for (std::size_t i = 0; i < text.size();) {
        const std::size_t start = i;
        if (isWhiteSpace(nextScalar(text, i))) {
            if (!inRun) {
                out.push_back(' ');
            }
            inRun = true;
        } else {
            out.append(text.substr(start, i - start));
            inRun = false;
        }
    }
    return out;
}

// Stops at the first scalar that is not white space; an empty text counts as blank.
bool isBlank(std::string_view text) {
    for (std::size_t i = 0; i < text.size();) {
        if (!isWhiteSpace(nextScalar(text, i))) {
            return false;
        }
    }
    return true;
}

// --- Case and normalisation --------------------------------------------------------------------

std::string toLower(std::string_view text) {
    // The root locale avoids language-specific mappings such as the Turkish dotless i. Case
    // changes work on the whole string because they can alter its length: toUpper turns ß into SS.
    auto s = toIcu(text);
    s.toLower(icu::Locale::getRoot());
    return fromIcu(s);
}

std::string toUpper(std::string_view text) {
    auto s = toIcu(text);
    s.toUpper(icu::Locale::getRoot());
    return fromIcu(s);
}

std::string capitalizeFirst(std::string_view text) {
    // Working on the first cluster keeps a letter together with its combining marks, and the rest
    // keeps its own case: élan becomes Élan.
    const auto bounds = graphemeBoundaries(text);
    if (bounds.size() < 2) {
        return std::string(text);
    }
    return toUpper(text.substr(0, bounds[1])) + std::string(text.substr(bounds[1]));
}

std::string nfc(std::string_view text) {
    return normalizeUtf8(text, true);
}

std::string nfd(std::string_view text) {
    return normalizeUtf8(text, false);
}

// Ill-formed bytes count as not normalised, and so does a check on which ICU reports an error.
bool isNfc(std::string_view text) {
    if (!isValidUtf8(text)) {
        return false;
    }
    UErrorCode status = U_ZERO_ERROR;
    const bool normalized = normalizer(true).isNormalizedUTF8(
        icu::StringPiece(text.data(), static_cast<int32_t>(text.size())), status);
    return U_SUCCESS(status) && normalized;
}

bool canonicallyEqual(std::string_view a, std::string_view b) {
    if (a == b) {
        return true;
    }
    // Differing ASCII texts are their own normal forms: no need to normalise them.
    return !(isAscii(a) && isAscii(b)) && nfc(a) == nfc(b);
}

bool isAscii(std::string_view text) {
    std::size_t i = 0;
    for (; i + 8 <= text.size(); i += 8) { // eight bytes at a time: long texts are mostly ASCII
        std::uint64_t word = 0;
        // memcpy reads the word from an address that need not be aligned for it.
        std::memcpy(&word, text.data() + i, sizeof word);
        // The mask picks the top bit of each of the eight bytes, which ASCII leaves clear. It is
        // the same for all eight, so byte order does not matter.
        if ((word & 0x8080808080808080ULL) != 0) {
            return false;
        }
    }
    // Takes the last 0 to 7 bytes: in a text of 11, one word covers 8 and this loop tests 3.
    for (; i < text.size(); ++i) {
        if (!isAscii(text[i])) {
            return false;
        }
    }
    return true;
}

std::string foldCase(std::string_view text) {
    // ASCII is already composed, and full case folding changes only its capital letters.
    if (isAscii(text)) {
        std::string out(text);
        for (char& c : out) {
            if (c >= 'A' && c <= 'Z') {
                c = static_cast<char>(c - 'A' + 'a');
            }
        }
        return out;
    }
    // Composing first makes e followed by U+0301 and the single é fold to the same string.
    auto s = normalizeIcu(toIcu(text), true);
    s.foldCase(U_FOLD_CASE_DEFAULT);
    return fromIcu(s);
}

std::string foldCaseDiacritics(std::string_view text) {
    return foldDiacritics(toIcu(text));
}

std::string foldCaseDiacriticsWidth(std::string_view text) {
    // Width goes first because the halfwidth voicing mark U+FF9E is a letter by category. Mapped
    // to U+3099 it becomes a nonspacing mark, which foldDiacritics then drops.
    return foldDiacritics(foldWidth(toIcu(text)));
}

// --- Properties --------------------------------------------------------------------------------

bool isLetter(char32_t scalar) {
    return inCategories(scalar, U_GC_L_MASK);
}
bool isMark(char32_t scalar) {
    return inCategories(scalar, U_GC_M_MASK);
}
bool isNumber(char32_t scalar) {
    return inCategories(scalar, U_GC_N_MASK);
}
// The category leaves out TAB and the line breaks, which isWhiteSpace accepts.
bool isSpaceSeparator(char32_t scalar) {
    return inCategories(scalar, U_GC_ZS_MASK);
}
// Marks are included, so both scalars of a decomposed é pass.
bool isAlphanumeric(char32_t scalar) {
    return inCategories(scalar, U_GC_L_MASK | U_GC_M_MASK | U_GC_N_MASK);
}
bool isPunctuation(char32_t scalar) {
    return inCategories(scalar, U_GC_P_MASK);
}

// This and the two tests below read Unicode properties that reach beyond the letter categories:
// the Roman numeral U+2167 is alphabetic and uppercase, though isLetter refuses it.
bool isAlphabetic(char32_t scalar) {
    return u_hasBinaryProperty(static_cast<UChar32>(scalar), UCHAR_ALPHABETIC) != 0;
}
bool isUppercase(char32_t scalar) {
    return u_hasBinaryProperty(static_cast<UChar32>(scalar), UCHAR_UPPERCASE) != 0;
}
bool isLowercase(char32_t scalar) {
    return u_hasBinaryProperty(static_cast<UChar32>(scalar), UCHAR_LOWERCASE) != 0;
}

// Reaches beyond isNumber: the ideograph 五 has a numeric type but is a letter by category.
bool hasNumericType(char32_t scalar) {
    return u_getIntPropertyValue(static_cast<UChar32>(scalar), UCHAR_NUMERIC_TYPE) != U_NT_NONE;
}

// --- Word segmentation -------------------------------------------------------------------------

std::vector<WordSegment> wordSegments(std::string_view text) {
    std::vector<WordSegment> out;
    forEachWordSegment(text, [&out](const WordSegment& segment) { out.push_back(segment); });
    return out;
}

namespace {

// Word-break classes of the ASCII characters under the root locale's rules: the Unicode word
// boundary rules, with "@" joining words as a letter does and ":" not joining letters.
enum class AsciiWordClass : unsigned char {
    other,
    carriageReturn,
    lineFeed,
    newline,
    space,
    letter,
    digit,
    midNumLet,    // "."
    singleQuote,  // "'"
    midNum,       // "," and ";"
    extendNumLet, // "_"
};

// Built at compile time. Entries that are not set stay other, the enum's zero value, which has a
// boundary on both sides.
constexpr std::array<AsciiWordClass, 128> asciiWordClasses = [] {
    std::array<AsciiWordClass, 128> classes{};
    for (int c = 'a'; c <= 'z'; ++c) {
        classes[static_cast<std::size_t>(c)] = AsciiWordClass::letter;
        classes[static_cast<std::size_t>(c - 'a' + 'A')] = AsciiWordClass::letter;
    }
    for (int c = '0'; c <= '9'; ++c) {
        classes[static_cast<std::size_t>(c)] = AsciiWordClass::digit;
    }
    classes['@'] = AsciiWordClass::letter;
    classes['\r'] = AsciiWordClass::carriageReturn;
    classes['\n'] = AsciiWordClass::lineFeed;
    classes[0x0B] = AsciiWordClass::newline;
    classes[0x0C] = AsciiWordClass::newline;
    classes[' '] = AsciiWordClass::space;
    classes['.'] = AsciiWordClass::midNumLet;
    classes['\''] = AsciiWordClass::singleQuote;
    classes[','] = AsciiWordClass::midNum;
    classes[';'] = AsciiWordClass::midNum;
    classes['_'] = AsciiWordClass::extendNumLet;
    return classes;
}();

// Whether a word boundary falls between piece[i - 1] and piece[i] (0 < i < size) of an ASCII
// piece, which the rules read as if it stood alone.
bool isAsciiWordBoundary(std::string_view piece, std::size_t i) {
    using C = AsciiWordClass;
    // The table has 128 entries, so this relies on the piece being pure ASCII.
    auto at = [piece](std::size_t j) {
        return asciiWordClasses[static_cast<unsigned char>(piece[j])];
    };
    const C left = at(i - 1);
    const C right = at(i);
    // The rules look one character beyond either neighbour. At the edge of the piece other stands
    // in, which no rule joins to anything.
    const C beforeLeft = i >= 2 ? at(i - 2) : C::other;
    const C afterRight = i + 1 < piece.size() ? at(i + 1) : C::other;
    auto isMidLetter = [](C c) { return c == C::midNumLet || c == C::singleQuote; };
    auto isMidNumber = [](C c) {
        return c == C::midNum || c == C::midNumLet || c == C::singleQuote;
    };
    auto isWordCharacter = [](C c) { return c == C::letter || c == C::digit; };
    // The order of the tests matters: CR LF has to be kept whole before the next test breaks
    // around line ends.
    if (left == C::carriageReturn && right == C::lineFeed) {
        return false;
    }
    if (left == C::carriageReturn || left == C::lineFeed || left == C::newline ||
        right == C::carriageReturn || right == C::lineFeed || right == C::newline) {
        return true;
    }
    if (left == C::space && right == C::space) {
        return false;
    }
    if (isWordCharacter(left) && isWordCharacter(right)) {
        return false; // letters and digits in any mix
    }
    if (left == C::letter && isMidLetter(right) && afterRight == C::letter) {
        return false; // "can't", "e.g"
    }
    // The same join seen from its second half: in can't, offset 3 is settled by the test above and
    // offset 4 by this one.
    if (beforeLeft == C::letter && isMidLetter(left) && right == C::letter) {
        return false;
    }
    // A full stop or a quote can join letters or digits, a comma or semicolon digits alone, so
    // 1,000 stays whole while a,b splits.
    if (left == C::digit && isMidNumber(right) && afterRight == C::digit) {
        return false; // "1,000.5"
    }
    if (beforeLeft == C::digit && isMidNumber(left) && right == C::digit) {
        return false;
    }
    // Underscores join letters, digits and each other, so snake_case2 is a single segment.
    if ((isWordCharacter(left) || left == C::extendNumLet) && right == C::extendNumLet) {
        return false;
    }
    if (left == C::extendNumLet && isWordCharacter(right)) {
        return false;
    }
    return true;
}

bool holdsAsciiLetterOrDigit(std::string_view ascii) {
    return std::any_of(ascii.begin(), ascii.end(), [](char c) {
        // Setting bit 0x20 turns a capital into its small letter. The character @ becomes 0x60,
        // just below a, so a lone @ is not word-like even though its class joins words.
        const char lower = static_cast<char>(c | 0x20);
        return (c >= '0' && c <= '9') || (lower >= 'a' && lower <= 'z');
    });
}

using WordVisitor = std::function<void(const WordSegment&)>;

// The offsets count from the start of the whole text, not of the piece being segmented.
void visitWordSegment(std::string_view text, std::size_t begin, std::size_t end, bool isWordLike,
                      const WordVisitor& visit) {
    WordSegment segment;
    segment.byteOffset = begin;
    segment.byteLength = end - begin;
    segment.text = text.substr(begin, end - begin);
    segment.isWordLike = isWordLike;
    visit(segment);
}

void asciiWordSegments(std::string_view text, std::size_t begin, std::size_t end,
                       const WordVisitor& visit) {
    const std::string_view piece = text.substr(begin, end - begin);
    std::size_t start = 0;
    for (std::size_t i = 1; i <= piece.size(); ++i) {
        // The loop includes the size so that the last segment is closed. That test comes first
        // because isAsciiWordBoundary needs i below the size.
        if (i == piece.size() || isAsciiWordBoundary(piece, i)) {
            visitWordSegment(text, begin + start, begin + i,
                             holdsAsciiLetterOrDigit(piece.substr(start, i - start)), visit);
            start = i;
        }
    }
}

void icuWordSegments(std::string_view text, std::size_t begin, std::size_t end,
                     const WordVisitor& visit) {
    // The visitor runs while the thread's word iterator is in use, so it must not start another
    // word segmentation on this thread.
    auto& iterator = breakIterator(BreakKind::word);
    auto ut = attach(iterator, text.substr(begin, end - begin));
    std::size_t start = begin;
    for (int32_t b = iterator.next(); b != icu::BreakIterator::DONE; b = iterator.next()) {
        // The iterator sees the slice alone, so its offsets are moved by begin: in a slice from
        // byte 4, a boundary at 2 ends the segment at byte 6.
        const std::size_t boundary = begin + static_cast<std::size_t>(b);
        const std::string_view segment = text.substr(start, boundary - start);
        bool isWordLike = false;
        // One letter or number is enough to make a segment word-like, so the scan stops at the
        // first.
        for (std::size_t i = 0; i < segment.size() && !isWordLike;) {
            const char32_t c = nextScalar(segment, i);
            isWordLike = isLetter(c) || isNumber(c);
        }
        visitWordSegment(text, start, boundary, isWordLike, visit);
        start = boundary;
    }
}

// Whether the text can be cut before `i` without moving any word boundary: one always falls after
// a line feed, and after a space when an ASCII character other than a space follows (no mark can
// join the two), and no rule looks back across a space or a line feed.
bool isWordPieceCut(std::string_view text, std::size_t i) {
    // Needs 0 < i < text.size(). Testing single bytes is enough because a space or line feed byte
    // never occurs inside a multi-byte sequence.
    const char previous = text[i - 1];
    const char next = text[i];
    return previous == '\n' || (previous == ' ' && isAscii(next) && next != ' ');
}

} // namespace

// Most text is ASCII, which needs no rule data: the text is cut into pieces where no boundary
// depends on what lies across, ASCII pieces are segmented here and the others by ICU, a run of
// them at a time.
void forEachWordSegment(std::string_view text,
                        const std::function<void(const WordSegment&)>& visit) {
    // In né ok the é takes bytes 1 and 2, so the cut falls at 4. The piece [0, 4) is not ASCII and
    // waits. At the end of the text [4, 6) proves to be ASCII, so ICU first gets [0, 4) and then
    // ok is segmented by the ASCII rules.
    std::size_t pieceStart = 0;
    bool pieceIsAscii = true;
    constexpr std::size_t none = std::string_view::npos;
    std::size_t icuStart = none; // start of the pieces waiting for ICU
    // The loop includes the size so that the last piece is closed too; that case leaves the loop
    // before text[i] would be read.
    for (std::size_t i = 0; i <= text.size(); ++i) {
        if (i == text.size() || (i > pieceStart && isWordPieceCut(text, i))) {
            if (i == pieceStart) {
                break; // an empty text
            }
            if (pieceIsAscii) {
                // Waiting pieces come earlier in the text, so they go first; otherwise segments
                // would be visited out of order.
                if (icuStart != none) {
                    icuWordSegments(text, icuStart, pieceStart, visit);
                    icuStart = none;
                }
                asciiWordSegments(text, pieceStart, i, visit);
            } else if (icuStart == none) {
                // Just the first piece of a run sets the start. Later ones extend the run, and one
                // ICU call covers them together.
                icuStart = pieceStart;
            }
            pieceStart = i;
            pieceIsAscii = true;
            if (i == text.size()) {
                break;
            }
        }
        // A single non-ASCII byte sends the whole piece to ICU, since the ASCII table has no class
        // for it.
        pieceIsAscii = pieceIsAscii && isAscii(text[i]);
    }
    // The text ended in pieces still waiting, with no ASCII piece after them to hand them over.
    if (icuStart != none) {
        icuWordSegments(text, icuStart, text.size(), visit);
    }
}

} // namespace murla::unicode
