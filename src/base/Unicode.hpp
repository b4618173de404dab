#pragma once

// Unicode text services over UTF-8 strings, backed by ICU. Counting and cutting is by extended
// grapheme cluster; positions exchanged with other applications are UTF-16 code units.

#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace murla::unicode {

// --- Encoding -------------------------------------------------------------------------------

bool isValidUtf8(std::string_view text);
// Replaces every ill-formed sequence with U+FFFD; valid text comes back unchanged.
std::string repairUtf8(std::string_view text);

std::u16string toUtf16(std::string_view utf8);
std::string toUtf8(std::u16string_view utf16);
std::string fromCodePoint(char32_t scalar);
// Decodes the scalar starting at byte `index` and advances past it. An ill-formed sequence reads
// as U+FFFD and consumes its maximal subpart, the same way repairUtf8 and ICU see it, so offsets,
// counts and repairs agree about invalid input.
char32_t nextScalar(std::string_view text, std::size_t& index);
// Unicode scalars of a (valid) UTF-8 text.
std::u32string toScalars(std::string_view utf8);
std::string fromScalars(std::u32string_view scalars);

// Number of UTF-16 code units the text occupies.
std::size_t utf16Length(std::string_view utf8);
// Byte offset -> UTF-16 offset. An offset inside a multi-byte sequence counts up to that sequence.
std::size_t utf16OffsetFromUtf8(std::string_view utf8, std::size_t byteOffset);
// UTF-16 offset -> byte offset. An offset inside a surrogate pair maps to the start of the pair;
// offsets past the end map to the text's size.
std::size_t utf8OffsetFromUtf16(std::string_view utf8, std::size_t utf16Offset);
// The UTF-8 text of [utf16Location, utf16Location + utf16Length), clamped to the text.
std::string substringUtf16(std::string_view utf8, std::size_t utf16Location,
                           std::size_t utf16Length);

// --- Grapheme clusters ----------------------------------------------------------------------

std::size_t graphemeCount(std::string_view text);
// The clusters of the text, in order, as views into it.
std::vector<std::string_view> graphemes(std::string_view text);
// The first `count` clusters (the whole text when it has fewer).
std::string graphemePrefix(std::string_view text, std::size_t count);
// The clusters after the first `count`.
std::string graphemeSuffixFrom(std::string_view text, std::size_t count);
// The last `count` clusters.
std::string graphemeSuffix(std::string_view text, std::size_t count);
// The first and the last cluster (empty for an empty text), found by reading only that end.
std::string_view firstGrapheme(std::string_view text);
std::string_view lastGrapheme(std::string_view text);
// Byte length of the first `count` clusters (the text's size when it has fewer), read no further.
std::size_t graphemePrefixLength(std::string_view text, std::size_t count);
// Whether a cluster boundary falls at the byte offset: always at 0 and at the text's size, never
// past the end or inside a UTF-8 sequence. Only the text around the offset is read, so probing a
// few positions of a long text costs nothing like splitting all of it.
bool isGraphemeBoundary(std::string_view text, std::size_t offset);
// The cluster that ends at the boundary `end` (> 0), or starts at the boundary `begin` (< size).
std::string_view graphemeBefore(std::string_view text, std::size_t end);
std::string_view graphemeAfter(std::string_view text, std::size_t begin);
// UTF-16 offsets of every cluster boundary of a UTF-16 text, 0 and its length included ({0} for
// an empty text). A lone surrogate counts as a cluster of its own.
std::vector<std::size_t> graphemeBoundariesUtf16(std::u16string_view text);

// --- White space ----------------------------------------------------------------------------

// The "white space and line breaks" set: the White_Space property (Zs, U+0009, U+000A..U+000D,
// U+0085, U+2028, U+2029).
bool isWhiteSpace(char32_t scalar);
// Line breaks only: U+000A..U+000D, U+0085, U+2028, U+2029.
bool isLineBreak(char32_t scalar);
// Removes white space and line breaks from both ends.
std::string trim(std::string_view text);
std::string trimStart(std::string_view text);
std::string trimEnd(std::string_view text);
// Replaces every run of white space and line breaks with one U+0020 (no trimming).
std::string collapseWhiteSpace(std::string_view text);
bool isBlank(std::string_view text); // empty or only white space and line breaks

// --- Case and normalisation -----------------------------------------------------------------

// Locale-independent (root) full case mapping.
std::string toLower(std::string_view text);
std::string toUpper(std::string_view text);
// Upper-cases the first grapheme cluster only.
std::string capitalizeFirst(std::string_view text);

// Ill-formed input is repaired (U+FFFD) before normalising.
std::string nfc(std::string_view text);
std::string nfd(std::string_view text);
// True for well-formed UTF-8 already in NFC (a cheap check; most text is).
bool isNfc(std::string_view text);
// Canonical equivalence (NFC of both sides compared), case-sensitive.
bool canonicallyEqual(std::string_view a, std::string_view b);
// Whether every byte is ASCII: such text is its own NFC form, and no rule joins its characters
// except CR LF.
bool isAscii(std::string_view text);

// The three comparison folds the text algorithms use:
// NFC, then full case folding (en_US_POSIX behaves as root here).
std::string foldCase(std::string_view text);
// Case and diacritic folding (en_US_POSIX): "Días" -> "dias".
std::string foldCaseDiacritics(std::string_view text);
// Case, diacritic and width folding, no locale: "ｆｕｌｌ" -> "full", "Ñ" -> "n".
std::string foldCaseDiacriticsWidth(std::string_view text);

// --- Properties -----------------------------------------------------------------------------

bool isLetter(char32_t scalar);         // general category L*
bool isMark(char32_t scalar);           // general category M*
bool isNumber(char32_t scalar);         // general category N*
bool isSpaceSeparator(char32_t scalar); // Zs
bool isAlphabetic(char32_t scalar);     // Alphabetic property
bool isAlphanumeric(char32_t scalar);   // L, M or N
bool isPunctuation(char32_t scalar);    // general category P*
bool isUppercase(char32_t scalar);
bool isLowercase(char32_t scalar);
// Numeric_Type is Decimal, Digit or Numeric.
bool hasNumericType(char32_t scalar);

// --- Word segmentation ----------------------------------------------------------------------

struct WordSegment {
    std::size_t byteOffset = 0;
    std::size_t byteLength = 0;
    std::string_view text;
    // True when the segment holds at least one letter or number (ICU rule status is not a word
    // for punctuation and spaces).
    bool isWordLike = false;
};

// Every segment between consecutive Unicode word boundaries, in order.
std::vector<WordSegment> wordSegments(std::string_view text);
// The same segments handed to `visit` one at a time, for long texts: a text has a segment for
// every word, space and sign, and a caller that keeps a few need not hold them all.
void forEachWordSegment(std::string_view text,
                        const std::function<void(const WordSegment&)>& visit);

} // namespace murla::unicode
