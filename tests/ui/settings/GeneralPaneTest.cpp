/*
 * Checks that the General settings pane and the application state follow each other in both
 * directions: processing route, local models, accessibility, account, writing and translation.
 * Each test calls build() first, optionally for a machine that cannot run local models, and then
 * either sets a state value and calls follow(), or clicks a widget and reads the state. Work
 * started by a click is given time with settle(). Warm-up requests are read from the state's
 * internal pending slot, so no model has to be loaded.
 */
#include "ui/settings/GeneralPane.hpp"

#include "app/onboarding/OnboardingFixture.hpp"
#include "support/ui/OffscreenApplication.hpp"
#include "ui/design/SymbolLabel.hpp"
#include "ui/settings/StatusRow.hpp"
#include "ui/settings/TranslationLanguageMenu.hpp"

#include <gtest/gtest.h>

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QPushButton>

namespace murla::ui {
namespace {

// The onboarding fixture is a protected base, so tests use its state, fakes and settle() as if
// they were their own.
class GeneralPaneTest : public ::testing::Test, protected test::OnboardingFixture {
protected:
    // Called by each test instead of a constructor, so that a test can choose the hardware. The
    // state and the local models must exist before the pane, which is constructed from both.
    void build(bool supportsLocal = true) {
        make();
        // Local support is set here in the preflight and again when the models are made, so the
        // two sources agree.
        test::Internals::localModelResourcePreflight(*state).hardware.supportsLocalTextModels =
            supportsLocal;
        makeLocalModels(supportsLocal);
        pane = std::make_unique<GeneralPane>(*state, localModels.get(), nullptr, nullptr);
        pane->resize(600, 900);
        pane->show();
        QApplication::processEvents();
    }
    // The pane goes first and the events it left behind run while the state from the base fixture
    // still exists.
    void TearDown() override {
        pane.reset();
        QApplication::processEvents();
    }
    // The turn after a change, when the pane follows it.
    void follow() {
        // Two passes, so that events posted while the first one runs are handled as well.
        QApplication::processEvents();
        QApplication::processEvents();
    }
    bool shown(QWidget* widget) { return widget->isVisibleTo(pane.get()); }

    std::unique_ptr<GeneralPane> pane;
};

TEST_F(GeneralPaneTest, OnlyAClickChoosesTheRouteAndLocalAsksForOneSettingsWarmup) {
    build();
    state->activeMode.set(ProcessingMode::cloud);
    follow();
    EXPECT_TRUE(pane->cloudButton()->isChecked());
    EXPECT_EQ(pane->processingCaption()->text(),
              "Writing and dictation use Murla's cloud service.");
    EXPECT_FALSE(shown(pane->localModelsRow()));

    // A warm-up is running: the request only waits in the pending slot.
    state->localModelWarmupState.set(LocalModelWarmupState::warming("model"));
    pane->localButton()->click();
    settle();
    EXPECT_EQ(state->activeMode.value(), ProcessingMode::local);
    // Fatal, because the checks that follow dereference the request.
    ASSERT_TRUE(test::Internals::pendingLocalModelWarmupRequest(*state).has_value());
    EXPECT_EQ(test::Internals::pendingLocalModelWarmupRequest(*state)->trigger,
              LocalModelWarmupTrigger::settings);
    // Choosing the route is not a demand to warm up: the request is neither marked as started by
    // the user nor forced.
    EXPECT_FALSE(test::Internals::pendingLocalModelWarmupRequest(*state)->userInitiated);
    EXPECT_FALSE(test::Internals::pendingLocalModelWarmupRequest(*state)->force);
    EXPECT_EQ(pane->processingCaption()->text(),
              "Writing and dictation use downloaded models on this computer.");
    EXPECT_TRUE(shown(pane->localModelsRow()));

    // Cloud starts nothing further.
    test::Internals::pendingLocalModelWarmupRequest(*state).reset();
    // The slot was emptied just before, so a request found there afterwards could only come from
    // this click.
    pane->cloudButton()->click();
    settle();
    EXPECT_EQ(state->activeMode.value(), ProcessingMode::cloud);
    EXPECT_FALSE(test::Internals::pendingLocalModelWarmupRequest(*state).has_value());
    EXPECT_FALSE(shown(pane->localModelsRow()));

    // The state moving the route moves the buttons without writing anything back.
    state->activeMode.set(ProcessingMode::local);
    follow();
    EXPECT_TRUE(pane->localButton()->isChecked());
}

TEST_F(GeneralPaneTest, LocalIsOfferedOnlyWhereLocalModelsRun) {
    // Where local models cannot run, the local button is hidden rather than shown disabled, and
    // cloud stays on offer.
    build(false);
    EXPECT_FALSE(shown(pane->localButton()));
    EXPECT_TRUE(shown(pane->cloudButton()));
}

TEST_F(GeneralPaneTest, LocalModelsRowAsksForARewriteModelOnlyOutsidePure) {
    build();
    state->activeMode.set(ProcessingMode::local);
    state->dictationPostProcessingMode.set(DictationPostProcessingMode::pure);
    follow();
    const std::string pure = pane->localModelsRow()->content().value;
    // Pure dictation needs no rewrite model, so the row must not mention one even though something
    // else is still missing, as the orange tint shows.
    EXPECT_EQ(pure.find("rewrite"), std::string::npos) << pure;
    EXPECT_EQ(pane->localModelsRow()->content().tint, general_pane::StatusTint::orange);

    state->dictationPostProcessingMode.set(DictationPostProcessingMode::fix);
    follow();
    const std::string fix = pane->localModelsRow()->content().value;
    // With a start position of 0, rfind() can match only at the very beginning, which makes this a
    // test for a prefix.
    EXPECT_EQ(fix.rfind("Fix local dictation still needs ", 0), 0u) << fix;
    EXPECT_NE(fix.find("rewrite"), std::string::npos) << fix;
}

TEST_F(GeneralPaneTest, AccessibilityButtonsShowOnlyWhileUntrustedAndOnlyGrantPrompts) {
    build();
    state->hasAccessibilityPermission.set(true);
    follow();
    EXPECT_EQ(pane->accessibilityRow()->content().value, "Ready");
    EXPECT_FALSE(shown(pane->accessibilityButtons()));

    // Two sources change together: the fake answers the next trust check, while the state value is
    // what the pane displays.
    accessibility.setTrusted(false);
    state->hasAccessibilityPermission.set(false);
    follow();
    EXPECT_EQ(pane->accessibilityRow()->content().value, "Action needed");
    EXPECT_EQ(pane->accessibilityRow()->symbol()->symbolName(), "exclamationmark.triangle.fill");
    ASSERT_TRUE(shown(pane->accessibilityButtons()));

    // Taken as a baseline, so prompts from earlier steps do not matter. Recheck must leave the
    // count as it is, and Grant must raise it by exactly one.
    const int prompted = accessibility.trustChecksWithPrompt();
    pane->findChild<QPushButton*>("accessibilityRecheck")->click();
    settle();
    EXPECT_EQ(accessibility.trustChecksWithPrompt(), prompted);
    pane->findChild<QPushButton*>("accessibilityGrant")->click();
    settle();
    EXPECT_EQ(accessibility.trustChecksWithPrompt(), prompted + 1);

    // Only the fake changes this time. The recheck click has to carry the new answer into the
    // state, which then hides the buttons.
    accessibility.setTrusted(true);
    pane->findChild<QPushButton*>("accessibilityRecheck")->click();
    settle();
    follow();
    EXPECT_TRUE(state->hasAccessibilityPermission.value());
    EXPECT_FALSE(shown(pane->accessibilityButtons()));
}

TEST_F(GeneralPaneTest, AccountRowAndWritingAndTranslationFollowTheState) {
    build();
    EXPECT_EQ(pane->accountRow()->content().value, "Signed out");
    EXPECT_EQ(pane->accountRow()->symbol()->symbolName(), "person.crop.circle.badge.xmark");

    CloudAuthSession session;
    session.token = Text("token");
    session.tokenType = Text("Bearer");
    session.email = Text("ada@example.com");
    state->cloudAuthSession.set(session);
    follow();
    EXPECT_EQ(pane->accountRow()->content().value, "ada@example.com");
    EXPECT_EQ(pane->accountRow()->symbol()->symbolName(), "person.crop.circle.badge.checkmark");

    pane->ignoreSmallFixes()->click();
    // Compared with the check box rather than with a literal, so the test holds whatever the
    // setting starts as.
    EXPECT_EQ(state->ignoreSmallFixes.value(), pane->ignoreSmallFixes()->isChecked());
    // The opposite direction: the state is flipped and the check box has to follow.
    state->ignoreSmallFixes.set(!state->ignoreSmallFixes.value());
    follow();
    EXPECT_EQ(pane->ignoreSmallFixes()->isChecked(), state->ignoreSmallFixes.value());

    state->translationSecondLanguageName.set("German");
    state->translationSecondLanguageCode.set("de");
    follow();
    EXPECT_EQ(pane->secondLanguage()->codeLabel()->text().contains("de"), true);
    EXPECT_FALSE(pane->versionLabel()->text().isEmpty());
}

} // namespace
} // namespace murla::ui
