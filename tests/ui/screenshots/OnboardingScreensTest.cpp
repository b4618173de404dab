// Every page of the guided setup, for both tracks, checked from what it shows.

#include "app/onboarding/OnboardingFixture.hpp"
#include "support/ui/OffscreenApplication.hpp"
#include "support/ui/ScreenCheck.hpp"
#include "ui/onboarding/ChecklistRow.hpp"
#include "ui/onboarding/OnboardingSetupPages.hpp"
#include "ui/onboarding/OnboardingView.hpp"
#include "ui/onboarding/OnboardingWindowPresenter.hpp"
#include "ui/screenshots/ScreenshotFolder.hpp"

#include <QAbstractButton>
#include <QApplication>
#include <QPushButton>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace murla {
namespace {

using ui::OnboardingWindowPresenter;

class OnboardingScreensTest : public ::testing::Test, protected test::OnboardingFixture {
protected:
    void open(MacOnboardingStep step, OnboardingTrack track, bool supportsLocal = true) {
        make();
        test::Internals::localModelResourcePreflight(*state).hardware = {
            supportsLocal, supportsLocal ? "x86_64" : "riscv64"};
        makeLocalModels(supportsLocal);
        state->setOnboardingStep(step);
        OnboardingWindowPresenter::setWindowActivator([](QWidget& window) { window.show(); });
        OnboardingWindowPresenter::present(*state, *localModels);
        OnboardingWindowPresenter::view()->setPreferredTrack(track);
        turn();
    }
    void TearDown() override {
        if (QWidget* window = OnboardingWindowPresenter::window()) {
            window->close();
        }
        turn();
        OnboardingWindowPresenter::setWindowActivator({});
    }
    void turn() {
        for (int i = 0; i < 3; ++i) {
            settle();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            QApplication::processEvents();
        }
    }
    void expectScreenIsWhole(const std::string& name) {
        const auto problems = test::checkScreen(*OnboardingWindowPresenter::window(), name,
                                                test::screenshotFolder("onboarding"));
        EXPECT_EQ(problems, std::vector<std::string>{}) << name;
    }
};

const char* trackName(OnboardingTrack track) {
    return track == OnboardingTrack::cloud ? "cloud" : "local";
}

TEST_F(OnboardingScreensTest, WelcomeAndPermissions) {
    open(MacOnboardingStep::welcome, OnboardingTrack::cloud);
    expectScreenIsWhole("welcome");
    state->setOnboardingStep(MacOnboardingStep::permissions);
    turn();
    expectScreenIsWhole("permissions");
}

TEST_F(OnboardingScreensTest, ProcessingForEachTrack) {
    for (const auto track : {OnboardingTrack::cloud, OnboardingTrack::local}) {
        open(MacOnboardingStep::processing, track);
        expectScreenIsWhole(std::string("processing-") + trackName(track));
        TearDown();
    }
    open(MacOnboardingStep::processing, OnboardingTrack::cloud, false);
    expectScreenIsWhole("processing-without-local");
    EXPECT_FALSE(test::screenShowsWindowGrey(OnboardingWindowPresenter::window()->grab().toImage(),
                                             QApplication::palette().color(QPalette::Window)))
        << "the page's cream shows behind its scrolling content";
}

// Offline, the starter download fails and says so on the page.
TEST_F(OnboardingScreensTest, ProcessingAfterTheStarterDownloadFailed) {
    open(MacOnboardingStep::processing, OnboardingTrack::local);
    auto* page = qobject_cast<ui::OnboardingProcessingPage*>(
        OnboardingWindowPresenter::view()->currentPage());
    ASSERT_NE(page, nullptr);
    QAbstractButton* download = page->localModelRow()->button();
    ASSERT_NE(download, nullptr);
    download->click();
    turn();
    expectScreenIsWhole("processing-local-downloading");
    releaseDownloads();
    turn();
    EXPECT_TRUE(page->localModelError()->isVisibleTo(page)) << "the failure shows on the page";
    EXPECT_EQ(page->localModelError()->text().toStdString(), localModels->errorMessage.value());
    expectScreenIsWhole("processing-local-download-failed");
}

TEST_F(OnboardingScreensTest, TryAndReadyForEachTrack) {
    for (const auto track : {OnboardingTrack::cloud, OnboardingTrack::local}) {
        open(MacOnboardingStep::tryMurla, track);
        expectScreenIsWhole(std::string("try-") + trackName(track));
        state->setOnboardingStep(MacOnboardingStep::success);
        turn();
        expectScreenIsWhole(std::string("ready-") + trackName(track));
        TearDown();
    }
}

} // namespace
} // namespace murla
