#include "app/settings/GeneralPaneState.hpp"

#include <gtest/gtest.h>

namespace murla {
namespace {

TEST(GeneralPaneStateTest, VersionLine) {
    EXPECT_EQ(general_pane::appVersion("1.4", "52"), "1.4 (52)");
    EXPECT_EQ(general_pane::appVersion("1.4", "1.4"), "1.4");
    EXPECT_EQ(general_pane::appVersion("1.4", std::nullopt), "1.4");
    EXPECT_EQ(general_pane::appVersion(std::nullopt, "52"), "52");
    EXPECT_EQ(general_pane::appVersion(std::nullopt, std::nullopt), "Unknown");
}

TEST(GeneralPaneStateTest, AccountSummaryPrefersTheServersAddressAndNeverSaysSignedOutWhileSignedIn) {
    CloudAuthSession session;
    session.token = Text("token");
    session.tokenType = Text("Bearer");
    session.email = Text("local@example.com");
    CloudSessionResponse server;
    server.auth = CloudAuthDescriptor{};
    server.auth->email = Text("server@example.com");

    EXPECT_EQ(general_pane::accountSummary(server, session), "server@example.com");
    EXPECT_EQ(general_pane::accountSummary(CloudSessionResponse{}, session), "local@example.com");

    CloudAuthSession noAddress = session;
    noAddress.email.reset();
    EXPECT_EQ(general_pane::accountSummary(std::nullopt, noAddress), "Signed in");
    noAddress.externalSubject = Text("user_2abc");
    EXPECT_EQ(general_pane::accountSummary(std::nullopt, noAddress), "user_2abc");

    EXPECT_EQ(general_pane::accountSummary(std::nullopt, std::nullopt), "Signed out");
    // The server's address stays, as reported, even empty.
    server.auth->email = Text("");
    EXPECT_EQ(general_pane::accountSummary(server, session), "");
}

} // namespace
} // namespace murla
