// URI references. Promises: a parsed reference, written back from its components, parses to the
// same components; isHttpsUri agrees with the parsed scheme.

#include "FuzzTarget.hpp"

#include "base/Uri.hpp"

namespace {

// A delimiter is written when its component is present, even if empty, so "a?" gets its "?" back
// and stays distinct from "a".
std::string recompose(const murla::UriReference& uri) {
    std::string text;
    if (uri.scheme) {
        text += *uri.scheme + ":";
    }
    if (uri.authority) {
        text += "//";
        if (uri.authority->userInfo) {
            text += *uri.authority->userInfo + "@";
        }
        text += uri.authority->host;
        if (uri.authority->port) {
            text += ":" + *uri.authority->port;
        }
    }
    text += uri.path;
    if (uri.query) {
        text += "?" + *uri.query;
    }
    if (uri.fragment) {
        text += "#" + *uri.fragment;
    }
    return text;
}

} // namespace

MURLA_FUZZ_TARGET(Uri) {
    using murla::fuzz::require;
    const std::string_view text = murla::fuzz::asText(data);
    const auto parsed = murla::parseUriReference(text);
    // Checked before the early return, so text that does not parse must make isHttpsUri false as
    // well.
    require(murla::isHttpsUri(text) == (parsed && parsed->scheme == "https"),
            "isHttpsUri holds exactly for a reference with the scheme \"https\"");
    if (!parsed) {
        return;
    }
    const std::string again = recompose(*parsed);
    // Compares with the input character for character, so a parser that normalised case or
    // percent-escapes, or dropped an empty query, would fail here even if the second parse agreed.
    require(again == text, "the components of a reference make up its whole text");
    require(murla::parseUriReference(again) == parsed, "a recomposed reference parses the same");
}
