/*
 * Splits a URI reference by cutting a string_view at its delimiters in a fixed order: scheme,
 * fragment, query, authority, with the path as what is left. Each part is checked against the
 * characters its place allows, and the first failure rejects the whole text. The parser copies
 * text only into its result. The HTTPS check parses its text itself, while the loopback checks
 * take a host or reference that is already parsed.
 */
#include "base/Uri.hpp"

#include <algorithm>
#include <cctype>
#include <cstddef>

namespace murla {
namespace {

bool isAlpha(char c) {
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}
bool isDigit(char c) {
    return c >= '0' && c <= '9';
}
bool isHexDigit(char c) {
    return isDigit(c) || (c >= 'a' && c <= 'f') || (c >= 'A' && c <= 'F');
}
bool isUnreserved(char c) {
    return isAlpha(c) || isDigit(c) || c == '-' || c == '.' || c == '_' || c == '~';
}
bool isSubDelim(char c) {
    switch (c) {
    case '!':
    case '$':
    case '&':
    case '\'':
    case '(':
    case ')':
    case '*':
    case '+':
    case ',':
    case ';':
    case '=':
        return true;
    default:
        return false;
    }
}

// Every character is one the predicate admits, or part of a "%" HEXDIG HEXDIG triplet.
template <class Allowed> bool allPercentOr(std::string_view text, Allowed allowed) {
    // The bounds test comes before the two reads, so a '%' near the end fails instead of reading
    // past the view: in "%4", i + 2 equals the size 2. Adding two lets the loop's own increment
    // land after the triplet. Empty text passes.
    for (std::size_t i = 0; i < text.size(); ++i) {
        const char c = text[i];
        if (c == '%') {
            if (i + 2 >= text.size() || !isHexDigit(text[i + 1]) || !isHexDigit(text[i + 2])) {
                return false;
            }
            i += 2;
        } else if (!allowed(c)) {
            return false;
        }
    }
    return true;
}

// '/', '?' and '#' are left out because they delimit components; callers add back the ones their
// component may hold.
bool isPchar(char c) {
    return isUnreserved(c) || isSubDelim(c) || c == ':' || c == '@';
}

bool isValidPath(std::string_view path) {
    return allPercentOr(path, [](char c) { return isPchar(c) || c == '/'; });
}

bool isValidQueryOrFragment(std::string_view text) {
    return allPercentOr(text, [](char c) { return isPchar(c) || c == '/' || c == '?'; });
}

bool isDecOctet(std::string_view text) {
    if (text.empty() || text.size() > 3) {
        return false;
    }
    for (char c : text) {
        if (!isDigit(c)) {
            return false;
        }
    }
    if (text.size() > 1 && text[0] == '0') {
        return false;
    }
    // At most three digits reach this point, so the value cannot exceed 999 or overflow.
    int value = 0;
    for (char c : text) {
        value = value * 10 + (c - '0');
    }
    return value <= 255;
}

bool isIPv4Address(std::string_view text) {
    for (int octet = 0; octet < 4; ++octet) {
        const auto dot = text.find('.');
        const bool last = octet == 3;
        // The first three octets need a dot after them and the fourth must have none, so "1.2.3"
        // fails at its third octet and "1.2.3.4.5" at its fourth.
        if (last != (dot == std::string_view::npos)) {
            return false;
        }
        if (!isDecOctet(text.substr(0, dot))) {
            return false;
        }
        text = last ? std::string_view() : text.substr(dot + 1);
    }
    return true;
}

bool isH16(std::string_view text) {
    if (text.empty() || text.size() > 4) {
        return false;
    }
    for (char c : text) {
        if (!isHexDigit(c)) {
            return false;
        }
    }
    return true;
}

// Counts the 16-bit pieces of a ":"-separated run; an IPv4 address may end the run that ends
// the address and counts as two. Returns -1 when the run is malformed.
int countPieces(std::string_view run, bool endsAddress) {
    // Either side of "::" may be empty, as in "::1"; for an address without a gap, 0 fails the
    // caller's test for 8.
    if (run.empty()) {
        return 0;
    }
    int count = 0;
    while (true) {
        const auto colon = run.find(':');
        const std::string_view piece = run.substr(0, colon);
        // Only the final piece has no colon after it, so IPv4 is tried nowhere else. A trailing
        // colon leaves an empty final piece, which gives -1.
        if (colon == std::string_view::npos) {
            if (isH16(piece)) {
                return count + 1;
            }
            return endsAddress && isIPv4Address(piece) ? count + 2 : -1;
        }
        if (!isH16(piece)) {
            return -1;
        }
        ++count;
        run = run.substr(colon + 1);
    }
}

bool isIPv6Address(std::string_view text) {
    const auto gap = text.find("::");
    if (gap == std::string_view::npos) {
        return countPieces(text, true) == 8;
    }
    const std::string_view before = text.substr(0, gap);
    const std::string_view after = text.substr(gap + 2);
    if (after.find("::") != std::string_view::npos) {
        return false;
    }
    const int left = countPieces(before, false);
    const int right = countPieces(after, true);
    // The gap stands for at least one piece, so the written ones total 7 at most. Testing each
    // side first keeps a -1 from being hidden in the sum.
    return left >= 0 && right >= 0 && left + right <= 7;
}

bool isIPvFuture(std::string_view text) {
    if (text.size() < 4 || (text[0] != 'v' && text[0] != 'V')) {
        return false;
    }
    const auto dot = text.find('.');
    if (dot == std::string_view::npos || dot == 1 || dot + 1 == text.size()) {
        return false;
    }
    for (std::size_t i = 1; i < dot; ++i) {
        if (!isHexDigit(text[i])) {
            return false;
        }
    }
    for (char c : text.substr(dot + 1)) {
        if (!isUnreserved(c) && !isSubDelim(c) && c != ':') {
            return false;
        }
    }
    return true;
}

// Empty text passes, which lets "host:" parse with an empty port. Only the digits are checked, not
// the numeric range.
bool isPort(std::string_view text) {
    for (char c : text) {
        if (!isDigit(c)) {
            return false;
        }
    }
    return true;
}

std::optional<UriAuthority> parseAuthority(std::string_view text) {
    UriAuthority authority;
    // The first '@' ends the user info; a further one stays in the remainder, where nothing admits
    // it. "@host" yields user info that is present but empty, which differs from none.
    if (const auto at = text.find('@'); at != std::string_view::npos) {
        const std::string_view userInfo = text.substr(0, at);
        if (!allPercentOr(userInfo,
                          [](char c) { return isUnreserved(c) || isSubDelim(c) || c == ':'; })) {
            return std::nullopt;
        }
        authority.userInfo = std::string(userInfo);
        text = text.substr(at + 1);
    }
    std::string_view host;
    std::string_view rest;
    // An IP literal has colons of its own, so the closing bracket marks its end and the port is
    // sought only after it. The brackets stay in the host, the form isLoopbackHost compares with.
    if (!text.empty() && text.front() == '[') {
        const auto close = text.find(']');
        if (close == std::string_view::npos) {
            return std::nullopt;
        }
        const std::string_view literal = text.substr(1, close - 1);
        if (!isIPv6Address(literal) && !isIPvFuture(literal)) {
            return std::nullopt;
        }
        host = text.substr(0, close + 1);
        rest = text.substr(close + 1);
    } else {
        const auto colon = text.find(':');
        host = text.substr(0, colon);
        // The colon stays in rest so that both branches share the port check below: "h:80" gives
        // host "h" and rest ":80".
        rest = colon == std::string_view::npos ? std::string_view() : text.substr(colon);
        // A reg-name also covers every IPv4 address.
        if (!allPercentOr(host, [](char c) { return isUnreserved(c) || isSubDelim(c); })) {
            return std::nullopt;
        }
    }
    authority.host = std::string(host);
    if (!rest.empty()) {
        if (rest.front() != ':' || !isPort(rest.substr(1))) {
            return std::nullopt;
        }
        authority.port = std::string(rest.substr(1));
    }
    return authority;
}

// The scheme, when the text starts with ALPHA *( ALPHA / DIGIT / "+" / "-" / "." ) ":".
std::optional<std::string_view> leadingScheme(std::string_view text) {
    if (text.empty() || !isAlpha(text.front())) {
        return std::nullopt;
    }
    for (std::size_t i = 1; i < text.size(); ++i) {
        const char c = text[i];
        if (c == ':') {
            return text.substr(0, i);
        }
        // Characters such as '/' or '?' end the scan, so a colon later in a path or query is not
        // taken for the end of a scheme.
        if (!isAlpha(c) && !isDigit(c) && c != '+' && c != '-' && c != '.') {
            return std::nullopt;
        }
    }
    return std::nullopt;
}

} // namespace

std::optional<UriReference> parseUriReference(std::string_view text) {
    UriReference reference;
    if (const auto scheme = leadingScheme(text)) {
        reference.scheme = std::string(*scheme);
        text = text.substr(scheme->size() + 1);
    }
    // The fragment is cut before the query because it may itself contain '?': "a?b#c?d" has query
    // "b" and fragment "c?d".
    if (const auto hash = text.find('#'); hash != std::string_view::npos) {
        const std::string_view fragment = text.substr(hash + 1);
        if (!isValidQueryOrFragment(fragment)) {
            return std::nullopt;
        }
        reference.fragment = std::string(fragment);
        text = text.substr(0, hash);
    }
    if (const auto question = text.find('?'); question != std::string_view::npos) {
        const std::string_view query = text.substr(question + 1);
        if (!isValidQueryOrFragment(query)) {
            return std::nullopt;
        }
        reference.query = std::string(query);
        text = text.substr(0, question);
    }
    if (text.starts_with("//")) {
        text = text.substr(2);
        const auto slash = text.find('/');
        // The slash stays with the path, so after an authority the path is either empty or starts
        // with '/'.
        auto authority = parseAuthority(text.substr(0, slash));
        if (!authority) {
            return std::nullopt;
        }
        reference.authority = std::move(*authority);
        text = slash == std::string_view::npos ? std::string_view() : text.substr(slash);
    } else if (!reference.scheme) {
        // Without a scheme, a colon in the first segment would read as one (path-noscheme).
        const std::string_view firstSegment = text.substr(0, text.find('/'));
        if (firstSegment.find(':') != std::string_view::npos) {
            return std::nullopt;
        }
    }
    if (!isValidPath(text)) {
        return std::nullopt;
    }
    reference.path = std::string(text);
    return reference;
}

bool isHttpsUri(std::string_view text) {
    const auto reference = parseUriReference(text);
    // An absent scheme gives false too, because an empty optional never equals a string.
    return reference && reference->scheme == "https";
}

bool isLoopbackHost(std::string_view host) {
    if (host.size() == 9) {
        std::string lower(host);
        for (char& c : lower) {
            c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
        }
        if (lower == "localhost") {
            return true;
        }
    }
    if (host == "[::1]") {
        return true;
    }
    // Dotted quad with the first octet 127; each octet 0-255 without leading zeros (a leading
    // zero reads as octal to some resolvers).
    int octets = 0;
    int first = -1;
    std::size_t pos = 0;
    // The test is <= so that a trailing dot is noticed: "127.0.0.1." leaves pos at the size, where
    // the empty part is refused, as an empty host is. After a last octet without a dot, pos is
    // size + 1 and the loop ends.
    while (pos <= host.size()) {
        const std::size_t end = std::min(host.find('.', pos), host.size());
        const std::string_view part = host.substr(pos, end - pos);
        if (part.empty() || part.size() > 3 || (part.size() > 1 && part[0] == '0')) {
            return false;
        }
        int value = 0;
        for (char c : part) {
            if (c < '0' || c > '9') {
                return false;
            }
            value = value * 10 + (c - '0');
        }
        if (value > 255) {
            return false;
        }
        if (octets == 0) {
            first = value;
        }
        ++octets;
        pos = end + 1;
    }
    // Short forms such as "127.1" fail here on the octet count.
    return octets == 4 && first == 127;
}

bool isHttpsOrLoopbackHttp(const UriReference& reference) {
    // The authority must be known to exist before its host is read. "https:path" has none and is
    // refused here, although isHttpsUri accepts it.
    if (!reference.scheme || !reference.authority) {
        return false;
    }
    return *reference.scheme == "https" ||
           (*reference.scheme == "http" && isLoopbackHost(reference.authority->host));
}

} // namespace murla
