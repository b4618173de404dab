/*
 * Pins the text the general settings pane shows: the version line, the account summary and the
 * status rows. The functions under test are called with plain values and return strings or row
 * contents, so no window or service is set up. The version and account checks walk down a chain of
 * fallbacks by removing one source at a time. The status checks compare either a whole row or just
 * the field that a flag changes.
 */
#include "app/settings/GeneralPaneState.hpp"

#include <gtest/gtest.h>

namespace murla {
namespace {

TEST(GeneralPaneStateTest, VersionLine) {
    // The build goes in brackets only when it adds something: "52" is shown beside "1.4", but a
    // build equal to the version is dropped.
    EXPECT_EQ(general_pane::appVersion("1.4", "52"), "1.4 (52)");
    EXPECT_EQ(general_pane::appVersion("1.4", "1.4"), "1.4");
    EXPECT_EQ(general_pane::appVersion("1.4", std::nullopt), "1.4");
    EXPECT_EQ(general_pane::appVersion(std::nullopt, "52"), "52");
    EXPECT_EQ(general_pane::appVersion(std::nullopt, std::nullopt), "Unknown");
}

TEST(GeneralPaneStateTest,
     AccountSummaryPrefersTheServersAddressAndNeverSaysSignedOutWhileSignedIn) {
    CloudAuthSession session;
    session.token = Text("token");
    session.tokenType = Text("Bearer");
    session.email = Text("local@example.com");
    CloudSessionResponse server;
    server.auth = CloudAuthDescriptor{};
    server.auth->email = Text("server@example.com");

    EXPECT_EQ(general_pane::accountSummary(server, session), "server@example.com");
    // A server response without an auth descriptor counts as no answer, so the session's own
    // address is used.
    EXPECT_EQ(general_pane::accountSummary(CloudSessionResponse{}, session), "local@example.com");

    CloudAuthSession noAddress = session;
    // With no email left, the external subject is the next choice, and "Signed in" is the last
    // resort while a session exists.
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

namespace murla {
namespace {

TEST(GeneralPaneStateTest, StatusRows) {
    using general_pane::StatusTint;
    EXPECT_EQ(general_pane::accessibilityStatus(true),
              (general_pane::StatusRowContent{"Accessibility", "Ready", "checkmark.circle.fill",
                                              StatusTint::green}));
    EXPECT_EQ(general_pane::accessibilityStatus(false).tint, StatusTint::orange);
    EXPECT_EQ(
        general_pane::accountStatus("Signed out", false),
        (general_pane::StatusRowContent{"Account", "Signed out", "person.crop.circle.badge.xmark",
                                        StatusTint::secondary}));
    EXPECT_EQ(general_pane::accountStatus("ada@example.com", true).symbol,
              "person.crop.circle.badge.checkmark");

    // Nothing installed and no helper: Pure needs no rewrite model, and a prepared Parakeet
    // stands in for the Whisper model and helper.
    const LocalOfflineReadiness nothing(true, {}, {}, false);
    const auto pure =
        general_pane::localModelsStatus(nothing, DictationPostProcessingMode::pure, true);
    EXPECT_EQ(pure.value, "Pure local dictation is ready.");
    EXPECT_EQ(pure.tint, StatusTint::green);
    const auto fix =
        general_pane::localModelsStatus(nothing, DictationPostProcessingMode::fix, true);
    EXPECT_EQ(fix.tint, StatusTint::orange);
    EXPECT_EQ(fix.symbol, "exclamationmark.triangle.fill");
    // rfind with position 0 can match only at the start, so this is a prefix test that leaves the
    // list of missing parts open.
    EXPECT_EQ(fix.value.rfind("Fix local dictation still needs ", 0), 0u) << fix.value;
}

} // namespace
} // namespace murla
