#include "core/delivery/SensitiveContentPolicy.hpp"

#include <gtest/gtest.h>

using namespace murla;

namespace {

using Policy = SensitiveContentPolicy;
using Decision = Policy::Decision;
using Source = Policy::DecisionSource;

Policy::ElementSummary field(std::vector<std::string> labels, std::optional<bool> editable = true,
                             std::optional<std::string> role = "AXTextField") {
    return {std::move(role), std::nullopt, std::move(labels), editable};
}

TEST(SensitiveContentPolicy, LabelsThatAskForASecret) {
    const auto& policy = Policy::standard();
    struct Case {
        const char* label;
        bool sensitive;
    };
    const Case cases[] = {
        {"PIN", true},
        {"Card PIN", true},
        {"Pin code", true},
        {"2FA code", true},
        {"Pinned messages", false},
        {"pin board", false},
        {"api_key", true},
        {"API Key", true},
        {"Passwords", true},
        {"ＰＡＳＳＷＯＲＤ", true},
        {"Pàssword", true},
        {"Your access-token", true},
        {"Client.Secret:", true},
        {"otp", true},
        {"Shopping list", false},
        {"Message", false},
        {"", false},
        {"   ", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(policy.looksSensitiveLabel(c.label), c.sensitive) << c.label;
    }
    EXPECT_EQ(policy.firstSensitiveLabel({std::nullopt, "  ", " Notes ", "  Card PIN \n"}),
              "Card PIN")
        << "the reported label is trimmed, not normalised";
}

TEST(SensitiveContentPolicy, BlockedApplicationsAreMatchedWithoutLetterCase) {
    const auto& policy = Policy::standard();
    EXPECT_EQ(policy.blockedApplicationName("COM.BITWARDEN.DESKTOP", "  Bitwarden Vault  "),
              "Bitwarden Vault");
    EXPECT_EQ(policy.blockedApplicationName("com.bitwarden.desktop", " \n"), "Bitwarden");
    EXPECT_EQ(policy.blockedApplicationName("org.keepassxc.keepassxc", std::nullopt), "KeePassXC");
    EXPECT_EQ(policy.blockedApplicationName("", "1Password"), std::nullopt);
    EXPECT_EQ(policy.blockedApplicationName(std::nullopt, "1Password"), std::nullopt);
    EXPECT_EQ(policy.blockedApplicationName("org.gnome.TextEditor", "Text Editor"), std::nullopt);
    EXPECT_EQ(Policy::defaultSensitiveFieldTerms().size(), 29U);
    EXPECT_EQ(Policy::defaultBlockedApplications().front().bundleID, "com.1password.1password");
}

TEST(SensitiveContentPolicy, TheDecisionTakesItsRulesInOrder) {
    const auto& policy = Policy::standard();
    Policy::ElementSummary secure{"AXTextField", "AXSecureTextField", {"Name"}, true};
    EXPECT_EQ(policy.decision("com.bitwarden.desktop", "Bitwarden", secure, true),
              Decision::blockedApplication("Bitwarden"));
    EXPECT_EQ(policy.decision("org.gnome.TextEditor", std::nullopt, secure, true),
              Decision::secureField(Source::selectedTextSource));
    EXPECT_EQ(policy.decision(std::nullopt, std::nullopt, secure, false),
              Decision::secureField(Source::focusedElement));
    EXPECT_EQ(policy.decision(std::nullopt, std::nullopt, field({"Password"}), true),
              Decision::sensitiveField("Password", Source::selectedTextSource));
    EXPECT_EQ(policy.decision(std::nullopt, std::nullopt, field({"Password"}), false),
              Decision::sensitiveField("Password", Source::focusedElement));
    EXPECT_EQ(policy.decision(std::nullopt, std::nullopt, field({"Notes"}), true),
              Decision::allowed());
}

TEST(SensitiveContentPolicy, SlackMessagesThatMentionTokensCanBeRead) {
    const auto& policy = Policy::standard();
    const auto readOnly = field({"Message about the API token"}, false);
    const auto sensitive =
        Decision::sensitiveField("Message about the API token", Source::selectedTextSource);
    for (const char* id :
         {"com.tinyspeck.slackmacgap", "COM.TINYSPECK.SLACKMACGAP", "slack", "com.slack.Slack"}) {
        EXPECT_EQ(policy.decision(id, "Slack", readOnly, true), Decision::allowed()) << id;
    }
    EXPECT_EQ(policy.decision("com.tinyspeck.slackmacgap", "Slack", readOnly, false),
              Decision::sensitiveField("Message about the API token", Source::focusedElement));
    EXPECT_EQ(policy.decision("slack", "Slack", field({"Message about the API token"}, true), true),
              sensitive)
        << "an editable field";
    // Editability unknown: the role decides; no role, no exception.
    EXPECT_EQ(policy.decision("slack", "Slack",
                              field({"Message about the API token"}, std::nullopt, "AXStaticText"),
                              true),
              Decision::allowed());
    EXPECT_EQ(policy.decision("slack", "Slack",
                              field({"Message about the API token"}, std::nullopt, "AXTextArea"),
                              true),
              sensitive);
    EXPECT_EQ(policy.decision("slack", "Slack",
                              field({"Message about the API token"}, std::nullopt, std::nullopt),
                              true),
              sensitive);
    EXPECT_EQ(policy.decision("org.example.Chat", "Chat", readOnly, true), sensitive);
}

TEST(SensitiveContentPolicy, ErrorsCarryTheFixedMessages) {
    EXPECT_EQ(SensitiveContentError(Decision::blockedApplication("1Password")).userMessage(),
              "1Password is blocked for privacy.");
    EXPECT_EQ(
        SensitiveContentError(Decision::secureField(Source::selectedTextSource)).userMessage(),
        "Murla does not read selected text from secure fields.");
    EXPECT_EQ(SensitiveContentError(Decision::secureField(Source::focusedElement)).userMessage(),
              "Murla does not read focused secure text fields.");
    EXPECT_STREQ(
        SensitiveContentError(Decision::sensitiveField("PIN", Source::selectedTextSource)).what(),
        "Murla skipped selected text from a sensitive field: PIN.");
    EXPECT_EQ(SensitiveContentError(Decision::sensitiveField("PIN", Source::focusedElement))
                  .userMessage(),
              "Murla skipped a sensitive focused field: PIN.");
}

} // namespace
