#pragma once

// URI references in the generic syntax of RFC 3986 (section 4.1). parseUriReference checks the
// whole text against the grammar and splits it into its components; it does not percent-decode,
// resolve, normalise or look anything up, and it refuses text that a lenient parser would repair
// (spaces, non-ASCII characters, stray "%"). Letter case is kept as written, so a caller that
// needs one exact scheme compares `scheme` itself.

#include <optional>
#include <string>
#include <string_view>

namespace murla {

struct UriAuthority {
    std::optional<std::string> userInfo;
    std::string host;                // reg-name, IPv4 address or bracketed IP literal, as written
    std::optional<std::string> port; // digits only; may be empty ("host:")

    bool operator==(const UriAuthority&) const = default;
};

struct UriReference {
    std::optional<std::string> scheme; // absent for a relative reference
    std::optional<UriAuthority> authority;
    std::string path;
    std::optional<std::string> query;
    std::optional<std::string> fragment;

    bool operator==(const UriReference&) const = default;
};

// The empty text is a valid (empty) relative reference.
std::optional<UriReference> parseUriReference(std::string_view text);

// True exactly when the text is a URI whose scheme is "https" written in lower case; "HTTPS:",
// "http:" and references without a scheme fail.
bool isHttpsUri(std::string_view text);

// True for the hosts that never leave this machine: "localhost" (any letter case), an IPv4
// address in 127.0.0.0/8 and "[::1]". `host` is the authority's host as parsed above.
bool isLoopbackHost(std::string_view host);

// True when a reference with a scheme and a host keeps what it carries off the network in the
// clear: scheme "https", or plain "http" to a loopback host. The scheme is compared as written.
bool isHttpsOrLoopbackHttp(const UriReference& reference);

} // namespace murla
