// The onboarding window on Qt's offscreen platform: its presenter, the steps end to end with the
// stored preferences after each, the try page's sample, and what each step looks like.

#include "app/onboarding/OnboardingFixture.hpp"
#include "platform/fake/FakeMicrophonePermission.hpp"
#include "platform/fake/FakePasteboards.hpp"
#include "support/ui/OffscreenApplication.hpp"
#include "ui/design/SymbolLabel.hpp"
#include "ui/onboarding/OnboardingTryPages.hpp"
#include "ui/onboarding/OnboardingView.hpp"
#include "ui/onboarding/OnboardingWindowPresenter.hpp"
#include "ui/review/DiffPreviewView.hpp"

#include <QAbstractButton>
#include <QApplication>
#include <QDir>
#include <QLabel>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <filesystem>

namespace murla {
namespace {

using ui::OnboardingView;
using ui::OnboardingWindowPresenter;

// Compares the red, green and blue channels separately, limits included, and ignores alpha. With
// the default tolerance, an expected red of 247 accepts 245 to 249; one channel outside its range
// is enough for false.
bool nearColour(QColor actual, QColor expected, int tolerance = 2) {
    return std::abs(actual.red() - expected.red()) <= tolerance &&
           std::abs(actual.green() - expected.green()) <= tolerance &&
           std::abs(actual.blue() - expected.blue()) <= tolerance;
}

// The screenshots land beside the test program's working folder, for a person to look at.
void saveScreenshot(QWidget& widget, const std::string& name) {
    const auto folder = std::filesystem::current_path() / "screenshots" / "onboarding";
    // Succeeds when the folders already exist, so it can run again for each step. Saving an image
    // does not create missing folders by itself.
    std::filesystem::create_directories(folder);
    widget.grab().save(QString::fromStdString((folder / (name + ".png")).string()));
}

// Gives each test a fresh state object wired to fakes. The window is reached through the
// presenter's static functions rather than held here, so it outlives a test body until TearDown
// closes it.
class OnboardingWindowTest : public ::testing::Test, protected test::OnboardingFixture {
protected:
    void SetUp() override {
        auto parts = collaborators();
        // Set before the state object is made, so that it is built with this fake and a test can
        // decide the answers.
        parts.microphonePermission = &microphone;
        state = MurlaAppState::make(parts);
        // Copies go to the fake pasteboard, where a test can read them back, instead of the
        // desktop's clipboard.
        state->services.writeClipboardString = [this](const std::string& text) {
            return pasteboards.general().setString(text);
        };
        // Pins the hardware the preflight holds, so that the outcome does not vary with the
        // machine running the tests.
        test::Internals::localModelResourcePreflight(*state).hardware = {true, "x86_64"};
        makeLocalModels();
        // Replaces how the presenter brings a window forward. The count tells a test how often
        // that was asked, and the window still has to be shown because click() insists on visible
        // buttons.
        OnboardingWindowPresenter::setWindowActivator([this](QWidget& window) {
            ++activations;
            window.show();
        });
        // The lambda is not a coroutine itself: it returns the task of a member coroutine, whose
        // frame keeps the fixture pointer and does not depend on the lambda's captures.
        operations.toggleDictation = [this](MurlaAppState&) { return countToggle(); };
    }
    void TearDown() override {
        // A test may have closed the window already, in which case the presenter answers null.
        if (QWidget* window = OnboardingWindowPresenter::window()) {
            window->close();
        }
        // Lets the closed window be deleted now, while the state object and the fakes are still
        // there.
        turn();
        // The activator is static and captures this fixture, so it has to be cleared before the
        // fixture goes.
        OnboardingWindowPresenter::setWindowActivator({});
    }

    Task<void> countToggle() {
        ++toggles;
        co_return;
    }

    // One turn of both loops: Qt's (refreshes, deferred deletes) and the state object's.
    void turn() {
        // Work finished in one loop can queue more in the other, hence several rounds. Deferred
        // deletes are sent explicitly because processEvents, called outside a running event loop,
        // leaves them waiting.
        for (int i = 0; i < 3; ++i) {
            settle();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            QApplication::processEvents();
        }
    }

    void present() {
        OnboardingWindowPresenter::present(*state, *localModels, operations);
        turn();
    }
    OnboardingView& view() {
        OnboardingView* shown = OnboardingWindowPresenter::view();
        // Throws because a GoogleTest ASSERT can't be used in a function that returns a value; the
        // exception fails the test instead of letting a null reference through.
        if (shown == nullptr) {
            throw std::logic_error("no onboarding window");
        }
        return *shown;
    }
    // A failed ASSERT leaves this helper, not the calling test. Visibility is checked because Qt's
    // click() also works on a hidden button. The click may close the window, so callers fetch
    // view() and its buttons again afterwards.
    void click(QAbstractButton* button) {
        ASSERT_NE(button, nullptr);
        ASSERT_TRUE(button->isVisible());
        button->click();
        turn();
    }
    // Reads the stored preference, not the view, and is empty as long as no step has been written.
    std::optional<std::string> storedStep() {
        return standardDefaults.text("murla.onboarding.step");
    }

    FakePasteboards pasteboards;
    FakeMicrophonePermission microphone;
    // Try Dictate counts its toggles here.
    ui::OnboardingOperations operations;
    int activations = 0;
    int toggles = 0;
};

TEST_F(OnboardingWindowTest, TheWindowIsFixedCentredAndNamed) {
    present();
    QWidget* window = OnboardingWindowPresenter::window();
    ASSERT_NE(window, nullptr);
    EXPECT_EQ(window->windowTitle(), "Welcome to Murla");
    EXPECT_EQ(window->objectName(), "MurlaOnboardingWindow");
    EXPECT_EQ(window->size(), QSize(780, 680));
    // Equal minimum and maximum sizes are what keep the user from resizing the window.
    EXPECT_EQ(window->minimumSize(), window->maximumSize()) << "cannot be resized";
    EXPECT_TRUE(window->windowFlags() & Qt::WindowCloseButtonHint);
    EXPECT_TRUE(window->windowFlags() & Qt::WindowMinimizeButtonHint);
    EXPECT_FALSE(window->windowFlags() & Qt::WindowMaximizeButtonHint);
    const QRect available = window->screen()->availableGeometry();
    // QRect rounds its centre down: a window 780 wide at x 0 ends at 779 and has its centre at
    // 389. One pixel of difference is therefore allowed on each axis.
    EXPECT_LE(std::abs(window->geometry().center().x() - available.center().x()), 1);
    EXPECT_LE(std::abs(window->geometry().center().y() - available.center().y()), 1);
}

TEST_F(OnboardingWindowTest, WorkQueuedByShowingLeavesAStateObjectGoneMeanwhileAlone) {
    // Showing queues the sign-in configuration fetch; the window and the state object go before
    // the main thread gets to it (under AddressSanitizer a fetch that started anyway reads freed
    // memory).
    OnboardingWindowPresenter::present(*state, *localModels, operations);
    QWidget* window = OnboardingWindowPresenter::window();
    ASSERT_NE(window, nullptr);
    window->close();
    // Sends the deferred deletes alone. The present() helper and turn() are avoided here because
    // they would run the queued fetch while the state object still exists.
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    const std::size_t requests = transport->exchanges().size();
    state.reset();
    settle();
    EXPECT_EQ(transport->exchanges().size(), requests) << "nothing was fetched for nobody";
}

TEST_F(OnboardingWindowTest, PresentingTwiceKeepsOneWindowAndItsStep) {
    present();
    QWidget* first = OnboardingWindowPresenter::window();
    click(view().primaryButton()); // welcome → processing
    // Opening a new window after completion would go back to welcome. Finding the step still at
    // permissions afterwards shows that the second present() skipped that reset.
    state->markOnboardingCompleted();
    state->setOnboardingStep(MacOnboardingStep::permissions);
    present();
    EXPECT_EQ(OnboardingWindowPresenter::window(), first);
    EXPECT_EQ(activations, 2);
    EXPECT_EQ(state->onboardingStepRawValue.value(), "permissions")
        << "an open window is only brought forward";
}

TEST_F(OnboardingWindowTest, ClosingForgetsTheWindowAndTheNextOneResumesAtTheStoredStep) {
    present();
    click(view().primaryButton());
    click(view().primaryButton());
    EXPECT_EQ(storedStep(), "permissions");
    // A QPointer turns null when its object is deleted, which a plain pointer could not show.
    QPointer<QWidget> first = OnboardingWindowPresenter::window();
    first->close();
    turn();
    EXPECT_EQ(OnboardingWindowPresenter::window(), nullptr);
    EXPECT_TRUE(first.isNull()) << "the closed window is deleted";

    present();
    ASSERT_NE(OnboardingWindowPresenter::window(), nullptr);
    EXPECT_EQ(view().shownStep(), MacOnboardingStep::permissions);
    EXPECT_EQ(view().titleLabel()->text(), "Permissions");
}

TEST_F(OnboardingWindowTest, ACompletedSetupOpensAgainAtWelcome) {
    // With a completion date set, opening writes welcome back as the stored step, so the
    // preference itself changes and not just what is shown.
    state->markOnboardingCompleted();
    present();
    EXPECT_EQ(storedStep(), "welcome");
    EXPECT_EQ(view().titleLabel()->text(), "Welcome");
    EXPECT_FALSE(view().backButton()->isVisible());
}

TEST_F(OnboardingWindowTest, ContinueThreeTimesFinishSetupAndDoneStoreEachStep) {
    present();
    // Each row pairs the button's text before the press with the step stored after it: pressing
    // "Continue" on welcome stores "processing".
    const struct {
        const char* step;
        const char* button;
    } path[] = {{"processing", "Continue"},
                {"permissions", "Continue"},
                {"tryMurla", "Continue"},
                {"success", "Finish setup"}};
    for (const auto& next : path) {
        SCOPED_TRACE(next.step);
        EXPECT_EQ(view().primaryButton()->text().toStdString(), next.button);
        click(view().primaryButton());
        EXPECT_EQ(storedStep(), next.step);
        // Reaching the success step is not completion; the date is still absent there and appears
        // when Done is pressed.
        EXPECT_FALSE(standardDefaults.date("murla.onboarding.completedAt"));
    }
    // Continue on the processing step applied the cloud track the view starts with.
    EXPECT_EQ(standardDefaults.text("murla.onboarding.track"), "cloud");
    EXPECT_EQ(view().primaryButton()->text(), "Done");
    EXPECT_FALSE(view().skipButton()->isVisible());

    QPointer<QWidget> window = OnboardingWindowPresenter::window();
    click(view().primaryButton());
    EXPECT_TRUE(standardDefaults.date("murla.onboarding.completedAt"));
    EXPECT_EQ(storedStep(), "success");
    EXPECT_EQ(state->telemetryEvents.value()[0].kind, "onboarding.complete");
    EXPECT_EQ(OnboardingWindowPresenter::window(), nullptr);
    EXPECT_TRUE(window.isNull());
}

TEST_F(OnboardingWindowTest, SkipAndBackFromTheFooter) {
    present();
    click(view().primaryButton());
    click(view().primaryButton());
    click(view().backButton());
    EXPECT_EQ(storedStep(), "processing");
    // Skipping from the processing step stores success and closes the window, as Done does, but is
    // told apart by its telemetry event.
    click(view().skipButton());
    EXPECT_EQ(OnboardingWindowPresenter::window(), nullptr);
    EXPECT_EQ(storedStep(), "success");
    EXPECT_EQ(state->telemetryEvents.value()[0].kind, "onboarding.skip");
}

TEST_F(OnboardingWindowTest, ReturnNeverPressesTheFooter) {
    present();
    QWidget* window = OnboardingWindowPresenter::window();
    for (QAbstractButton* button : {view().skipButton(), view().primaryButton()}) {
        // The cast yields null for a button that is not a QPushButton; such a button has no
        // default behaviour to check.
        if (auto* push = qobject_cast<QPushButton*>(button)) {
            EXPECT_FALSE(push->autoDefault());
            EXPECT_FALSE(push->isDefault());
        }
    }
    // Qt reports the main Return key and the keypad's Enter as different keys, so both are
    // pressed. No stored step afterwards also shows that opening alone writes none.
    QTest::keyClick(window, Qt::Key_Return);
    QTest::keyClick(window, Qt::Key_Enter);
    turn();
    EXPECT_EQ(storedStep(), std::nullopt);
    EXPECT_EQ(view().shownStep(), MacOnboardingStep::welcome);
}

TEST_F(OnboardingWindowTest, AnUnknownStoredStepShowsWelcomeAndStaysUntilTheUserMoves) {
    // "Later" names no step. The view falls back to welcome without rewriting the stored text, and
    // the first Continue then replaces it with a real step.
    state->onboardingStepRawValue.set("Later");
    present();
    EXPECT_EQ(view().titleLabel()->text(), "Welcome");
    EXPECT_FALSE(view().backButton()->isVisible());
    EXPECT_TRUE(view().skipButton()->isVisible());
    EXPECT_EQ(state->onboardingStepRawValue.value(), "Later");
    EXPECT_EQ(view().progressRow()->accessibleName(), "Onboarding step Welcome");
    click(view().primaryButton());
    EXPECT_EQ(storedStep(), "processing");
}

TEST_F(OnboardingWindowTest, TheSampleShowsTwoChangesAndCopyLeavesExactlyTheRevisedSentence) {
    state->setOnboardingStep(MacOnboardingStep::tryMurla);
    // Puts older content on the pasteboard, so that finding a single item later proves the copy
    // replaced it and did not add to it.
    pasteboards.general().setString("something the user copied");
    present();
    auto* page = qobject_cast<ui::OnboardingTryPage*>(view().currentPage());
    ASSERT_NE(page, nullptr);
    const auto& inputs = page->preview()->inputs();
    int changed = 0;
    for (const DiffHunk& hunk : inputs.hunks) {
        // A changed hunk adds one and an unchanged one adds zero.
        changed += hunk.isChanged();
    }
    EXPECT_EQ(changed, 2);
    EXPECT_TRUE(inputs.rejectedHunkIDs.empty());
    EXPECT_EQ(page->hintLabel()->text(), "Try Apply or Reject");
    EXPECT_EQ(page->hintSymbol()->symbolName(), "hand.tap");

    view().copySample();
    turn();
    const auto items = pasteboards.general().items();
    ASSERT_EQ(items.size(), 1U);
    ASSERT_EQ(items[0].representations.size(), 1U);
    EXPECT_EQ(items[0].representations[0].data, "I'm testing how it works.");
    EXPECT_EQ(page->hintLabel()->text(), "Sample reviewed");
    EXPECT_EQ(page->hintSymbol()->symbolName(), "checkmark.circle.fill");
}

TEST_F(OnboardingWindowTest, TryDictateAsksForTheMicrophoneAndTogglesOnlyWhenGranted) {
    state->setOnboardingStep(MacOnboardingStep::tryMurla);
    present();
    auto* page = qobject_cast<ui::OnboardingTryPage*>(view().currentPage());
    ASSERT_NE(page, nullptr);
    // Taken after presenting, so that the comparison measures the request made by the click alone.
    const int asked = microphone.requestCount();
    click(page->tryDictateButton());
    EXPECT_EQ(microphone.requestCount(), asked + 1);
    EXPECT_EQ(toggles, 1);
    EXPECT_TRUE(view().microphonePermissionGranted());

    std::vector<std::string> lines;
    // Installed after the granted press, so the list holds nothing but what the refused press
    // logs.
    state->services.logLifecycle = [&lines](const std::string& line) { lines.push_back(line); };
    microphone.queueAnswer(false);
    click(page->tryDictateButton());
    EXPECT_EQ(lines, std::vector<std::string>{"local_dictation refused reason=microphone_denied"});
    EXPECT_EQ(toggles, 1);
    EXPECT_FALSE(view().microphonePermissionGranted());
    EXPECT_EQ(state->statusMessage.value(),
              "Microphone access was not granted. You can continue without dictation.");
    // Said where the user pressed, not only in the popover.
    EXPECT_TRUE(page->statusLabel()->isVisibleTo(page));
    EXPECT_EQ(page->statusLabel()->text(),
              "Microphone access was not granted. You can continue without dictation.");
    state->statusMessage.set("");
    turn();
    EXPECT_FALSE(page->statusLabel()->isVisibleTo(page)) << "the line goes with the status";

    // The same button starts and stops a dictation, so it stays enabled while recording and is
    // disabled once the stop is being processed.
    state->dictationState.set(DictationLoopState::recording());
    turn();
    EXPECT_TRUE(page->tryDictateButton()->isEnabled()) << "pressing again stops the recording";
    state->dictationState.set(DictationLoopState::processing(DictationProcessingStage::stopping));
    turn();
    EXPECT_FALSE(page->tryDictateButton()->isEnabled());
}

TEST_F(OnboardingWindowTest, EveryStepDrawsOnTheBackgroundWithItsDots) {
    present();
    const MacOnboardingStep steps[] = {MacOnboardingStep::welcome, MacOnboardingStep::processing,
                                       MacOnboardingStep::permissions, MacOnboardingStep::tryMurla,
                                       MacOnboardingStep::success};
    for (std::size_t current = 0; current < std::size(steps); ++current) {
        const std::string name(rawValue(steps[current]));
        SCOPED_TRACE(name);
        state->setOnboardingStep(steps[current]);
        turn();
        QWidget* window = OnboardingWindowPresenter::window();
        saveScreenshot(*window, name);
        const QImage image = view().grab().toImage();
        EXPECT_TRUE(nearColour(image.pixelColor(3, 3), QColor(0xF7, 0xF5, 0xF1)));
        for (std::size_t i = 0; i < view().progressDots().size(); ++i) {
            QWidget* dot = view().progressDots()[i];
            const QImage dotImage = dot->grab().toImage();
            const QColor centre = dotImage.pixelColor(dotImage.width() / 2, dotImage.height() / 2);
            // Dots up to and including the current step are green: at permissions, index 2, dots 0
            // to 2 are green and dots 3 and 4 grey. The centre pixel is sampled to stay clear of
            // the smoothed edge, with a wider tolerance than for the background.
            const QColor expected =
                i <= current ? QColor(0x4F, 0x7B, 0x4F) : QColor(0xE6, 0xE1, 0xD7);
            EXPECT_TRUE(nearColour(centre, expected, 12))
                << "dot " << i << " " << centre.name().toStdString();
        }
    }
}

} // namespace
} // namespace murla
