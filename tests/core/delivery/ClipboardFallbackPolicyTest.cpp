/*
 * Checks two small decisions around pasting into another application. The first decides whether
 * text that could not be pasted is left on the clipboard for the user, based on a global switch
 * and a list of allowed targets. The second decides whether a paste may continue, given the
 * frontmost process and an optional set of permitted ones.
 */
#include "core/delivery/ClipboardFallbackPolicy.hpp"
#include "core/delivery/PasteActivationFocusPolicy.hpp"

#include <gtest/gtest.h>

#include <vector>

using namespace murla;

namespace {

constexpr auto copy = ClipboardFallbackDecision::copyForManualPaste;
constexpr auto leave = ClipboardFallbackDecision::leaveClipboardUnchanged;

TEST(ClipboardFallbackPolicy, TheSwitchAllowsEveryTarget) {
    // The list is empty, so the switch alone yields the copy, even when the target is unknown. A
    // default policy has the switch off.
    const ClipboardFallbackPolicy policy(true, std::vector<std::string>{});
    EXPECT_EQ(policy.decisionWhenPasteCannotBeSent(), copy);
    EXPECT_EQ(policy.decisionWhenPasteCannotBeSent(std::nullopt), copy);
    EXPECT_EQ(policy.decisionWhenPasteCannotBeSent("anything"), copy);
    EXPECT_EQ(ClipboardFallbackPolicy().decisionWhenPasteCannotBeSent(), leave);
}

TEST(ClipboardFallbackPolicy, TheAllowListIsTrimmedOnBothSidesAndKeepsLetterCase) {
    const ClipboardFallbackPolicy policy(
        false, std::vector<std::string>{" org.gnome.TextEditor\n", "", " \t", "mousepad"});
    EXPECT_EQ(policy.allowedBundleIDs,
              (std::set<std::string, std::less<>>{"mousepad", "org.gnome.TextEditor"}));
    struct Case {
        std::optional<std::string> target;
        ClipboardFallbackDecision expected;
    };
    // Only surrounding blanks are forgiven. A different letter case is a different target, and a
    // missing or blank target matches nothing, since blank entries never enter the list.
    const Case cases[] = {
        {"org.gnome.TextEditor", copy},
        {"  org.gnome.TextEditor \r\n", copy},
        {"org.gnome.texteditor", leave},
        {"mousepad", copy},
        {std::nullopt, leave},
        {"", leave},
        {" \n", leave},
        {"firefox", leave},
    };
    for (const auto& c : cases) {
        // The view borrows the string held by the case, which outlives the call.
        const auto target = c.target ? std::optional<std::string_view>(*c.target) : std::nullopt;
        EXPECT_EQ(policy.decisionWhenPasteCannotBeSent(target), c.expected)
            << (c.target ? *c.target : "(none)");
    }
    EXPECT_EQ(ClipboardFallbackPolicy(false, std::vector<std::string>{})
                  .decisionWhenPasteCannotBeSent("mousepad"),
              leave);
    // Entries that differ only by surrounding blanks are one entry.
    EXPECT_EQ(ClipboardFallbackPolicy(false, std::vector<std::string>{"a", " a "}),
              ClipboardFallbackPolicy(false, std::vector<std::string>{"a"}));
}

TEST(PasteActivationFocusPolicy, APermittedSetNeedsAFrontmostApplicationInIt) {
    using P = PasteActivationFocusPolicy;
    // No set at all means no restriction, while a set that is present but empty permits nobody.
    // The in_place tag is what makes the second one present.
    const std::optional<std::set<pid_t>> anyApplication;
    const std::optional<std::set<pid_t>> none(std::in_place);
    const std::optional<std::set<pid_t>> targetAndUs(std::in_place, std::set<pid_t>{7, 1000});
    EXPECT_TRUE(P::allowsContinuation(std::nullopt, anyApplication));
    EXPECT_TRUE(P::allowsContinuation(7, anyApplication));
    // Once a set is given, an unknown frontmost process is refused like one outside the set.
    EXPECT_FALSE(P::allowsContinuation(std::nullopt, targetAndUs));
    EXPECT_FALSE(P::allowsContinuation(7, none));
    EXPECT_TRUE(P::allowsContinuation(7, targetAndUs));
    EXPECT_FALSE(P::allowsContinuation(8, targetAndUs));
}

} // namespace
