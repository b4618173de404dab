// Date texts: ISO 8601 (strict and tolerant) and HTTP-date. Promises: what the strict reader
// accepts the tolerant one reads the same; a date read from text formats to text that reads back
// to a date that formats the same.

#include "FuzzTarget.hpp"

#include "base/Dates.hpp"

namespace {

void expectStableFormat(murla::Timestamp time) {
    const std::string formatted = murla::formatIso8601(time);
    const auto again = murla::parseIso8601Strict(formatted);
    murla::fuzz::require(again.has_value(), "a formatted date reads back");
    murla::fuzz::require(murla::formatIso8601(*again) == formatted,
                         "a formatted date reads back to the same text");
}

} // namespace

MURLA_FUZZ_TARGET(Dates) {
    using murla::fuzz::require;
    const std::string_view text = murla::fuzz::asText(data);
    const auto strict = murla::parseIso8601Strict(text);
    const auto tolerant = murla::parseIso8601Tolerant(text);
    if (strict) {
        require(tolerant == strict, "the tolerant reader reads a strict date the same");
        expectStableFormat(*strict);
    }
    if (tolerant) {
        expectStableFormat(*tolerant);
    }
    if (const auto http = murla::parseHttpDate(text)) {
        expectStableFormat(*http);
    }
}
