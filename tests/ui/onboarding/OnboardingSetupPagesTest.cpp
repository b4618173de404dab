// The welcome, processing and permissions pages in the onboarding window, offscreen.

#include "app/onboarding/OnboardingFixture.hpp"
#include "support/ui/OffscreenApplication.hpp"
#include "ui/onboarding/ChecklistRow.hpp"
#include "ui/onboarding/EmailCodeSignInCard.hpp"
#include "ui/onboarding/OnboardingSetupPages.hpp"
#include "ui/onboarding/OnboardingView.hpp"
#include "ui/onboarding/OnboardingWindowPresenter.hpp"
#include "ui/onboarding/TrackCard.hpp"
#include "ui/settings/TranslationLanguageMenu.hpp"

#include <QAction>
#include <QApplication>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <filesystem>

namespace murla {
namespace {

using namespace std::chrono_literals;
using ui::OnboardingView;
using ui::OnboardingWindowPresenter;

bool setupColourNear(QColor actual, QColor expected, int tolerance = 3) {
    return std::abs(actual.red() - expected.red()) <= tolerance &&
           std::abs(actual.green() - expected.green()) <= tolerance &&
           std::abs(actual.blue() - expected.blue()) <= tolerance;
}

class OnboardingSetupPagesTest : public ::testing::Test, protected test::OnboardingFixture {
protected:
    void open(MacOnboardingStep step, bool supportsLocal = true) {
        make();
        state->localModelResourcePreflight.hardware = {supportsLocal, supportsLocal ? "x86_64" : "riscv64"};
        makeLocalModels(supportsLocal);
        state->setOnboardingStep(step);
        OnboardingWindowPresenter::setWindowActivator([](QWidget& window) { window.show(); });
        OnboardingWindowPresenter::present(*state, *localModels);
        turn();
    }
    void TearDown() override {
        if (QWidget* window = OnboardingWindowPresenter::window()) {
            window->close();
        }
        turn();
        OnboardingWindowPresenter::setWindowActivator({});
        OnboardingView::pendingOperations() = {};
    }
    void turn() {
        for (int i = 0; i < 3; ++i) {
            settle();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            QApplication::processEvents();
        }
    }
    OnboardingView& view() { return *OnboardingWindowPresenter::view(); }
    template <class Page> Page& page() {
        auto* shown = qobject_cast<Page*>(view().currentPage());
        if (shown == nullptr) {
            throw std::logic_error("another page shows");
        }
        return *shown;
    }
    void screenshot(const std::string& name) {
        const auto folder = std::filesystem::current_path() / "screenshots" / "onboarding";
        std::filesystem::create_directories(folder);
        OnboardingWindowPresenter::window()->grab().save(
            QString::fromStdString((folder / (name + ".png")).string()));
    }
};

TEST_F(OnboardingSetupPagesTest, SigningInReplacesTheCardWithTheConnectedRow) {
    open(MacOnboardingStep::processing);
    auto& processing = page<ui::OnboardingProcessingPage>();
    EXPECT_TRUE(processing.signInCard()->isVisibleTo(&processing));
    EXPECT_EQ(processing.cloudAccountRow(), nullptr);
    EXPECT_EQ(processing.cloudUsageRow()->statusLabel()->text(), "Not loaded");
    EXPECT_EQ(processing.activationNote()->text(),
              "Cloud track saved; active mode stays local until sign-in.");
    screenshot("processing-cloud");

    CloudAuthSession session;
    session.token = Text("token");
    session.email = Text("ada@example.com");
    state->cloudAuthSession.set(session);
    turn();
    EXPECT_FALSE(processing.signInCard()->isVisibleTo(&processing));
    ASSERT_NE(processing.cloudAccountRow(), nullptr);
    EXPECT_EQ(processing.cloudAccountRow()->statusLabel()->text(), "Connected");
    EXPECT_EQ(processing.cloudAccountRow()->detailLabel()->text(), "ada@example.com");
    EXPECT_EQ(processing.activationNote()->text(), "You can change this later in Settings.");

    state->accountManagementErrorMessage.set("Account overview could not be loaded.");
    turn();
    EXPECT_TRUE(processing.usageError()->isVisibleTo(&processing));
    EXPECT_EQ(processing.usageError()->text(), "Account overview could not be loaded.");
}

TEST_F(OnboardingSetupPagesTest, CardsChooseTheTrackAndAnUnavailableOneIgnoresClicks) {
    open(MacOnboardingStep::processing, false);
    auto& processing = page<ui::OnboardingProcessingPage>();
    ui::TrackCard* local = processing.localCard();
    EXPECT_DOUBLE_EQ(local->contentOpacity(), 0.55);
    QTest::mouseClick(local, Qt::LeftButton);
    turn();
    EXPECT_EQ(view().preferredTrack(), OnboardingTrack::cloud);
    EXPECT_EQ(processing.activationNote()->text(),
              "Sign in to enable Cloud. Local processing is unavailable on this computer.");
    // The dimmed card's border keeps its full colour; the selected card's border is the accent.
    const QImage dimmed = local->grab().toImage();
    EXPECT_TRUE(setupColourNear(dimmed.pixelColor(dimmed.width() / 2, 0), QColor(0xE6, 0xE1, 0xD7)))
        << dimmed.pixelColor(dimmed.width() / 2, 0).name().toStdString();
    const QImage selected = processing.cloudCard()->grab().toImage();
    EXPECT_TRUE(setupColourNear(selected.pixelColor(selected.width() / 2, 0), QColor(0x4F, 0x7B, 0x4F)))
        << selected.pixelColor(selected.width() / 2, 0).name().toStdString();
    screenshot("processing-unsupported");
}

TEST_F(OnboardingSetupPagesTest, TheLocalRowDownloadsTheStarterPackOnceAndWaitsWhileItRuns) {
    open(MacOnboardingStep::processing);
    auto& processing = page<ui::OnboardingProcessingPage>();
    QTest::mouseClick(processing.localCard(), Qt::LeftButton);
    turn();
    EXPECT_EQ(view().preferredTrack(), OnboardingTrack::local);
    ui::ChecklistRow* row = processing.localModelRow();
    ASSERT_TRUE(row->isVisibleTo(&processing));
    EXPECT_FALSE(processing.cloudUsageRow()->isVisibleTo(&processing));
    ASSERT_NE(row->button(), nullptr);
    EXPECT_EQ(row->button()->text(), "Download Starter");
    screenshot("processing-local");
    row->button()->click();
    turn();
    EXPECT_EQ(downloadURLs->size(), 1U);
    EXPECT_EQ(row->button()->text(), "Downloading");
    EXPECT_FALSE(row->button()->isEnabled());
    releaseDownloads();
    turn();
    EXPECT_TRUE(row->button()->isEnabled());
}

TEST_F(OnboardingSetupPagesTest, GrantPromptsAndOpensSettingsAndRecheckOnlyAsks) {
    int settingsOpened = 0;
    open(MacOnboardingStep::permissions);
    state->services.openAccessibilitySettings = [&] { ++settingsOpened; };
    accessibility.setTrusted(false);
    state->refreshAccessibilityPermission();
    turn();
    auto& permissions = page<ui::OnboardingPermissionsPage>();
    ui::ChecklistRow* row = permissions.accessibilityRow();
    EXPECT_EQ(row->statusLabel()->text(), "Needed");
    EXPECT_EQ(permissions.microphoneRow()->button(), nullptr);
    screenshot("permissions-needed");

    const int prompted = accessibility.trustChecksWithPrompt();
    row->button()->click();
    turn();
    EXPECT_EQ(accessibility.trustChecksWithPrompt(), prompted + 1);
    EXPECT_EQ(settingsOpened, 1);
    EXPECT_EQ(row->statusLabel()->text(), "Needed");

    accessibility.setTrusted(true);
    row->button()->click(); // still "Grant": prompts and opens again
    turn();
    EXPECT_EQ(settingsOpened, 2);
    EXPECT_EQ(row->statusLabel()->text(), "Ready");
    EXPECT_EQ(row->button()->text(), "Re-check");
    screenshot("permissions-ready");

    accessibility.setTrusted(false);
    row->button()->click();
    turn();
    EXPECT_EQ(accessibility.trustChecksWithPrompt(), prompted + 2) << "Re-check never prompts";
    EXPECT_EQ(settingsOpened, 2);
    EXPECT_EQ(row->statusLabel()->text(), "Needed");
}

TEST_F(OnboardingSetupPagesTest, ChoosingAJapaneseLanguageWritesTheNameThenTheCode) {
    open(MacOnboardingStep::permissions);
    auto& permissions = page<ui::OnboardingPermissionsPage>();
    std::vector<std::string> writes;
    Subscription names = state->translationSecondLanguageName.observe(
        [&](const std::string& value) { writes.push_back("name " + value); });
    Subscription codes = state->translationSecondLanguageCode.observe(
        [&](const std::string& value) { writes.push_back("code " + value); });
    ui::TranslationLanguageMenu* menu = permissions.translationPairRow()->secondMenu();
    EXPECT_GE(menu->width(), 150);
    for (QAction* action : menu->languageMenu()->actions()) {
        EXPECT_EQ(action->isChecked(), action->text() == "Spanish (es)");
        if (action->text() == "Japanese (ja)") {
            action->trigger();
        }
    }
    turn();
    EXPECT_EQ(writes, (std::vector<std::string>{"name Japanese", "code ja"}));
    EXPECT_EQ(permissions.translationPairRow()->pairLabel()->text(), "English <-> Japanese");
    EXPECT_EQ(standardDefaults.text("murla.actions.translation.secondLanguageCode"), "ja");

    state->translationSecondLanguageName.set("  ");
    state->translationSecondLanguageCode.set("");
    turn();
    EXPECT_EQ(menu->nameLabel()->text(), "Spanish") << "the second side's own default";
    EXPECT_EQ(permissions.translationPairRow()->pairLabel()->text(), "English <-> Spanish");
}

} // namespace
} // namespace murla
