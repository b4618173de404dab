/*
 * Checks the URI helpers against literal inputs, mostly in tables. parseUriReference turns text
 * into an optional set of components, empty when the text breaks the syntax. isHttpsUri and
 * isLoopbackHost take plain text, while isHttpsOrLoopbackHttp takes a parsed reference, so its
 * test has to parse first. The table loops stream the input into the failure message, because one
 * line serves many rows.
 */
#include "base/Uri.hpp"

#include <gtest/gtest.h>

#include <string>
#include <utility>

namespace murla {
namespace {

// Components come back as written, without their delimiters and without percent-decoding: the path
// keeps %20 and the port stays text. The first question mark ends the path, so the later "/?"
// belongs to the query.
TEST(UriTest, SplitsAnAbsoluteUriIntoItsComponents) {
    const auto uri =
        parseUriReference("https://user:pw@example.com:8443/a/b%20c?x=1&y=/?#frag/ment");
    ASSERT_TRUE(uri);
    EXPECT_EQ(uri->scheme, "https");
    ASSERT_TRUE(uri->authority);
    EXPECT_EQ(uri->authority->userInfo, "user:pw");
    EXPECT_EQ(uri->authority->host, "example.com");
    EXPECT_EQ(uri->authority->port, "8443");
    EXPECT_EQ(uri->path, "/a/b%20c");
    EXPECT_EQ(uri->query, "x=1&y=/?");
    EXPECT_EQ(uri->fragment, "frag/ment");

    // The brackets stay part of the host, which keeps the colons of the address apart from the one
    // before the port. With nothing after the port the path is empty, yet the query is absent
    // rather than empty.
    const auto literal = parseUriReference("http://[::1]:8080");
    ASSERT_TRUE(literal && literal->authority);
    EXPECT_EQ(literal->authority->host, "[::1]");
    EXPECT_EQ(literal->authority->port, "8080");
    EXPECT_EQ(literal->path, "");
    EXPECT_FALSE(literal->query);

    // Dot segments are kept, not resolved, since there is no base to resolve them against.
    const auto relative = parseUriReference("../docs/terms?v=2");
    ASSERT_TRUE(relative);
    EXPECT_FALSE(relative->scheme);
    EXPECT_FALSE(relative->authority);
    EXPECT_EQ(relative->path, "../docs/terms");
}

// Only acceptance is checked here, not the components. A colon in the first segment makes what
// precedes it a scheme, so "x y:z" fails on the space and "1https:" on the digit, while "./a:b"
// and "a/b:c" pass as relative paths because a slash comes first.
TEST(UriTest, AcceptsExactlyTheGenericSyntax) {
    const struct {
        const char* text;
        bool valid;
    } cases[] = {
        {"", true},
        {"mailto:someone@example.com", true},
        {"urn:isbn:0451450523", true},
        {"https:", true},
        {"https:///only/a/path", true},
        {"file:/etc/hosts", true},
        {"https://example.com:", true},
        {"https://192.168.0.1/", true},
        {"https://[2001:db8::7]/", true},
        {"https://[::ffff:192.0.2.1]/", true},
        {"https://[1:2:3:4:5:6:7:8]/", true},
        {"https://[v7.fe80::a+en1]/", true},
        {"https://ex%41mple.com/%7Euser", true},
        {"x-app+v1.2:thing", true},
        {"https://exa mple.com/", false},           // space
        {"https://example.com/caf\xc3\xa9", false}, // non-ASCII
        {"https://example.com/%zz", false},
        {"https://example.com/%4", false},
        {"https://example.com:80a/", false},
        {"https://a@b@c/", false},
        {"https://[::1/", false},
        {"https://[1:2:3:4:5:6:7:8:9]/", false},
        {"https://[1::2::3]/", false},
        {"https://[::256.1.1.1]/", false},
        {"https://[example.com]/", false},
        {"https://ex<ample.com/", false},
        {"https://example.com/a#b#c", false},
        {"1https://example.com", false}, // a scheme starts with a letter
        {"a:b:c/d", true},
        {"no-scheme:here/x", true},
        {"./a:b", true},
        {"a/b:c", true},
        {"x y:z", false},
    };
    for (const auto& entry : cases) {
        EXPECT_EQ(parseUriReference(entry.text).has_value(), entry.valid) << entry.text;
    }
}

TEST(UriTest, HttpsNeedsTheLowerCaseSchemeOfAValidUri) {
    const struct {
        const char* text;
        bool https;
    } cases[] = {
        {"https://murla.app/legal/terms", true},
        {"https:", true},
        {"https:terms", true},
        {"", false},
        {"//murla.app/terms", false},
        {"murla.app/terms", false},
        {"HTTPS://murla.app/terms", false},
        {"Https://murla.app/terms", false},
        {"http://murla.app/terms", false},
        {"httpss://murla.app/terms", false},
        {"https://murla app/terms", false},
        {" https://murla.app/terms", false},
        {"https://murla.app/terms ", false},
    };
    for (const auto& entry : cases) {
        EXPECT_EQ(isHttpsUri(entry.text), entry.https) << entry.text;
    }
}

} // namespace
} // namespace murla

// The name localhost matches in any case. An IPv4 host needs exactly four numbers up to 255,
// without leading zeros, and the first must be 127. Matching a prefix would not do:
// "127.0.0.1.nip.io" and "localhost.evil.com" are ordinary names.
TEST(UriTest, LoopbackHostsAreLocalhostThe127NetworkAndIpv6Loopback) {
    const std::pair<const char*, bool> cases[] = {
        {"localhost", true},         {"LocalHost", true},    {"127.0.0.1", true},
        {"127.255.3.4", true},       {"[::1]", true},        {"128.0.0.1", false},
        {"127.0.0", false},          {"127.0.0.1.5", false}, {"127.0.0.256", false},
        {"0127.0.0.1", false},       {"127.0.0.01", false},  {"localhost.evil.com", false},
        {"127.0.0.1.nip.io", false}, {"[::2]", false},       {"", false},
        {"example.com", false},
    };
    for (const auto& [host, loopback] : cases) {
        EXPECT_EQ(murla::isLoopbackHost(host), loopback) << host;
    }
}

// https passes for any host, http only for a loopback one, and other schemes fail even on
// 127.0.0.1.
TEST(UriTest, OnlyHttpsOrHttpToThisMachineKeepsDataOffTheNetworkInTheClear) {
    const std::pair<const char*, bool> cases[] = {
        {"https://models.example/m.gguf", true},
        {"http://127.0.0.1:8080/m", true},
        {"http://LOCALHOST/m", true},
        {"http://[::1]/m", true},
        {"http://models.example/m", false},
        {"HTTPS://models.example/m", false},
        {"ftp://127.0.0.1/m", false},
        {"file:///tmp/m", false},
        {"/relative/only", false},
    };
    for (const auto& [text, expected] : cases) {
        const auto reference = murla::parseUriReference(text);
        // Every row must parse, including those expected to be false, because the next line
        // dereferences the optional.
        ASSERT_TRUE(reference) << text;
        EXPECT_EQ(murla::isHttpsOrLoopbackHttp(*reference), expected) << text;
    }
}
