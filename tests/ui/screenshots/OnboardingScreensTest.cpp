// Every page of the guided setup, for both tracks, checked from what it shows.

#include "app/onboarding/OnboardingFixture.hpp"
#include "platform/fake/FakeMicrophonePermission.hpp"
#include "support/ui/OffscreenApplication.hpp"
#include "support/ui/ScreenCheck.hpp"
#include "ui/design/SymbolLabel.hpp"
#include "ui/onboarding/ChecklistRow.hpp"
#include "ui/onboarding/OnboardingSetupPages.hpp"
#include "ui/onboarding/OnboardingTryPages.hpp"
#include "ui/onboarding/OnboardingView.hpp"
#include "ui/onboarding/OnboardingWindowPresenter.hpp"
#include "ui/screenshots/ScreenshotFolder.hpp"

#include <QAbstractButton>
#include <QApplication>
#include <QLabel>
#include <QPushButton>
#include <QScrollBar>

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace murla {
namespace {

using ui::OnboardingWindowPresenter;

// Opens the real setup window on a chosen page and track, over an app state made from the
// fixture's collaborators. A test calls open first, since the helpers below read the presenter's
// current window, and calls turn after each change so that the pages catch up.
class OnboardingScreensTest : public ::testing::Test, protected test::OnboardingFixture {
protected:
    // Builds a new state and new local models on each call, so a test may open several times if it
    // closes the window in between. The track is set after present, because it is set on the view
    // that present provides.
    void open(MacOnboardingStep step, OnboardingTrack track, bool supportsLocal = true) {
        auto parts = collaborators();
        parts.microphonePermission = &microphone_;
        state = MurlaAppState::make(parts);
        // Sets the processor by hand, so the pages do not depend on the machine running the tests:
        // x86_64 where local models are supported, riscv64 where they are not.
        test::Internals::localModelResourcePreflight(*state).hardware = {
            supportsLocal, supportsLocal ? "x86_64" : "riscv64"};
        makeLocalModels(supportsLocal);
        state->setOnboardingStep(step);
        // The activator belongs to the presenter class and not to one window, so TearDown has to
        // put it back for later tests.
        OnboardingWindowPresenter::setWindowActivator([](QWidget& window) { window.show(); });
        // Try Dictate runs the dictation hot key's own toggle, as in the program.
        ui::OnboardingOperations operations;
        operations.toggleDictation = [](MurlaAppState& s) { return s.toggleDictation(); };
        OnboardingWindowPresenter::present(*state, *localModels, std::move(operations));
        OnboardingWindowPresenter::view()->setPreferredTrack(track);
        turn();
    }
    // Also called by hand inside loops, and then once more by GoogleTest at the end. It therefore
    // has to cope with a window that is already gone.
    void TearDown() override {
        if (QWidget* window = OnboardingWindowPresenter::window()) {
            window->close();
        }
        // Lets the closed window's queued work and deferred deletion finish before another one is
        // opened.
        turn();
        OnboardingWindowPresenter::setWindowActivator({});
    }
    void turn() {
        for (int i = 0; i < 3; ++i) {
            settle();
            // Deferred deletes are sent explicitly because processEvents alone does not carry them
            // out here. Without this, replaced pages could linger and still be found by the label
            // search.
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            QApplication::processEvents();
        }
    }
    void expectScreenIsWhole(const std::string& name) {
        const auto problems = test::checkScreen(*OnboardingWindowPresenter::window(), name,
                                                test::screenshotFolder("onboarding"));
        // Comparing with an empty list, instead of checking for emptiness, makes a failure print
        // the problems themselves.
        EXPECT_EQ(problems, std::vector<std::string>{}) << name;
    }

private:
    FakeMicrophonePermission microphone_;
};

// The visible label that shows `text`, or null.
QLabel* labelShowing(const QString& text) {
    // The match is on the whole text, and hidden labels are skipped, so a text left on a page that
    // is not showing does not count.
    for (QLabel* label : OnboardingWindowPresenter::window()->findChildren<QLabel*>()) {
        if (label->isVisible() && label->text() == text) {
            return label;
        }
    }
    return nullptr;
}

// Whether `label` shows its text on one line.
bool onOneLine(const QLabel& label) {
    // Two lines need about twice the line spacing. With a spacing of 20, a label up to 39 high
    // counts as one line, which leaves room for margins.
    return label.height() < 2 * label.fontMetrics().lineSpacing();
}

// A scroll bar shown with nothing to scroll.
bool showsAnEmptyScrollBar() {
    for (QScrollBar* bar : OnboardingWindowPresenter::window()->findChildren<QScrollBar*>()) {
        if (bar->isVisible() && bar->maximum() == bar->minimum()) {
            return true;
        }
    }
    return false;
}

// Becomes part of the screen names, which keeps the two tracks' pictures apart.
const char* trackName(OnboardingTrack track) {
    return track == OnboardingTrack::cloud ? "cloud" : "local";
}

TEST_F(OnboardingScreensTest, WelcomeAndPermissions) {
    open(MacOnboardingStep::welcome, OnboardingTrack::cloud);
    expectScreenIsWhole("welcome");
    // No line of the welcome leaves its last word alone on a line.
    const QLabel* longest = labelShowing(
        QStringLiteral("Rewrite selected text without leaving the app you're working in."));
    ASSERT_NE(longest, nullptr);
    EXPECT_TRUE(onOneLine(*longest)) << longest->height();
    // Moves the open window on through the state, so this also checks that the view follows a
    // change of step.
    state->setOnboardingStep(MacOnboardingStep::permissions);
    turn();
    expectScreenIsWhole("permissions");
    const QLabel* pair = labelShowing(QStringLiteral("English <-> Spanish"));
    ASSERT_NE(pair, nullptr);
    EXPECT_TRUE(onOneLine(*pair)) << "the language pair chip wraps: " << pair->height();
    EXPECT_FALSE(showsAnEmptyScrollBar());
}

TEST_F(OnboardingScreensTest, ProcessingForEachTrack) {
    for (const auto track : {OnboardingTrack::cloud, OnboardingTrack::local}) {
        open(MacOnboardingStep::processing, track);
        expectScreenIsWhole(std::string("processing-") + trackName(track));
        EXPECT_FALSE(showsAnEmptyScrollBar()) << trackName(track);
        // Closes this track's window, so the next open starts from a new one.
        TearDown();
    }
    // The third case has no local support and is closed by the regular TearDown.
    open(MacOnboardingStep::processing, OnboardingTrack::cloud, false);
    expectScreenIsWhole("processing-without-local");
    EXPECT_FALSE(test::screenShowsWindowGrey(OnboardingWindowPresenter::window()->grab().toImage(),
                                             QApplication::palette().color(QPalette::Window)))
        << "the page's cream shows behind its scrolling content";
}

// Offline, the starter download fails and says so on the page.
TEST_F(OnboardingScreensTest, ProcessingAfterTheStarterDownloadFailed) {
    open(MacOnboardingStep::processing, OnboardingTrack::local);
    // The cast gives null if the view is on another page, and the assertion then stops the test
    // before the pointer is used.
    auto* page = qobject_cast<ui::OnboardingProcessingPage*>(
        OnboardingWindowPresenter::view()->currentPage());
    ASSERT_NE(page, nullptr);
    QAbstractButton* download = page->localModelRow()->button();
    ASSERT_NE(download, nullptr);
    download->click();
    turn();
    // The fixture holds downloads back until releaseDownloads, which is what gives this step a
    // lasting downloading state to check.
    expectScreenIsWhole("processing-local-downloading");
    releaseDownloads();
    turn();
    EXPECT_TRUE(page->localModelError()->isVisibleTo(page)) << "the failure shows on the page";
    // Compared with the model's own message and not with a fixed text, so the wording can change
    // without breaking this test.
    EXPECT_EQ(page->localModelError()->text().toStdString(), localModels->errorMessage.value());
    expectScreenIsWhole("processing-local-download-failed");
}

// A first run offline: the starter download failed, so no speech model is installed. Try Dictate
// says why nothing starts, beside the button, and the last page does not claim local processing
// is active.
TEST_F(OnboardingScreensTest, TryAndReadyOfflineWithoutAModel) {
    open(MacOnboardingStep::processing, OnboardingTrack::local);
    auto* processing = qobject_cast<ui::OnboardingProcessingPage*>(
        OnboardingWindowPresenter::view()->currentPage());
    ASSERT_NE(processing, nullptr);
    // Reaches the failed download through the page's own button, so the later pages see the state
    // a user would have left behind.
    processing->localModelRow()->button()->click();
    turn();
    releaseDownloads();
    turn();
    // Everything after this depends on the failure. If the download had worked, the refusal below
    // would not be the thing tested.
    ASSERT_FALSE(localModels->errorMessage.value().empty()) << "the download failed";
    // Local mode makes the dictation button need a speech model on this machine, and none is
    // installed.
    state->activeMode.set(ProcessingMode::local);
    state->setOnboardingStep(MacOnboardingStep::tryMurla);
    turn();

    auto* tryPage =
        qobject_cast<ui::OnboardingTryPage*>(OnboardingWindowPresenter::view()->currentPage());
    ASSERT_NE(tryPage, nullptr);
    // Checked before the click, so the status seen afterwards must come from that click.
    EXPECT_FALSE(tryPage->statusLabel()->isVisibleTo(tryPage)) << "no status yet";
    tryPage->tryDictateButton()->click();
    turn();
    EXPECT_TRUE(tryPage->statusLabel()->isVisibleTo(tryPage));
    EXPECT_EQ(tryPage->statusLabel()->text().toStdString(),
              "Prepare Parakeet or download a Whisper transcription model before using Local "
              "dictation.");
    // A refused start has to leave the dictation loop idle, or the page would look as if it were
    // recording.
    EXPECT_EQ(state->dictationState.value(), DictationLoopState::idle());
    expectScreenIsWhole("try-local-refused");

    state->setOnboardingStep(MacOnboardingStep::success);
    turn();
    auto* success =
        qobject_cast<ui::OnboardingSuccessPage*>(OnboardingWindowPresenter::view()->currentPage());
    ASSERT_NE(success, nullptr);
    EXPECT_EQ(success->titleLabel()->text(), "Almost ready");
    EXPECT_EQ(success->seal()->symbolName(), "exclamationmark.triangle.fill");
    const std::string summary = success->summaryLabel()->text().toStdString();
    // Checks both sides: the summary must not claim that local processing works, and it must name
    // what is still needed and where it comes from.
    EXPECT_EQ(summary.find("Local processing is active"), std::string::npos) << summary;
    EXPECT_NE(summary.find("Whisper model"), std::string::npos) << summary;
    EXPECT_NE(summary.find("huggingface.co"), std::string::npos) << summary;
    expectScreenIsWhole("ready-local-offline");
}

TEST_F(OnboardingScreensTest, TryAndReadyForEachTrack) {
    for (const auto track : {OnboardingTrack::cloud, OnboardingTrack::local}) {
        open(MacOnboardingStep::tryMurla, track);
        expectScreenIsWhole(std::string("try-") + trackName(track));
        // Goes on in the same window, so the last page is reached from the try page as in a real
        // run.
        state->setOnboardingStep(MacOnboardingStep::success);
        turn();
        expectScreenIsWhole(std::string("ready-") + trackName(track));
        TearDown();
    }
}

} // namespace
} // namespace murla
