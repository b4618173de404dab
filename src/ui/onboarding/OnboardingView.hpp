#pragma once

// The guided setup: header (mark, step title, subtitle), the progress row, the current step's
// page and the footer (Skip for now, Back, Continue / Finish setup / Done). The step lives in the
// state object, so a new view resumes where the last one was left; the view holds only the track
// being chosen, whether the sample was reviewed and the last microphone answer.
//
// The view follows the state object's values it reads and refreshes once per event-loop turn;
// it changes the state only from the user's clicks. Hosts: the onboarding window (through its
// presenter) and the popover, each passing its own `dismiss`.

#include "app/onboarding/OnboardingFlow.hpp"
#include "base/async/Task.hpp"
#include "ui/design/CoalescedRefresh.hpp"
#include "ui/onboarding/OnboardingOperations.hpp"

#include <QWidget>

#include <functional>
#include <memory>
#include <vector>

class QAbstractButton;
class QLabel;
class QVBoxLayout;

namespace murla {
class LocalModelDownloadManager;
class MurlaAppState;
} // namespace murla

namespace murla::ui {

class OnboardingPage;

class OnboardingView : public QWidget {
    Q_OBJECT

public:
    static constexpr int kWidth = 780;
    static constexpr int kHeight = 680;

    // `appState` and `localModels` must outlive the view; `dismiss` closes its host; `operations`
    // are what the buttons start outside the view.
    OnboardingView(MurlaAppState& appState, LocalModelDownloadManager& localModels,
                   std::function<void()> dismiss, OnboardingOperations operations = {},
                   QWidget* parent = nullptr);
    ~OnboardingView() override;

    MurlaAppState& appState() const { return appState_; }
    LocalModelDownloadManager& localModels() const { return localModels_; }

    // ---- View state
    // ------------------------------------------------------------------------------

    OnboardingTrack preferredTrack() const { return preferredTrack_; }
    void setPreferredTrack(OnboardingTrack track);
    bool sampleWasReviewed() const { return sampleWasReviewed_; }
    bool microphonePermissionGranted() const { return microphonePermissionGranted_; }
    void setMicrophonePermissionGranted(bool granted);
    // Whether the Whisper helper program was found (looked up once at launch).
    bool hasWhisperRuntime() const;

    // ---- Actions
    // ---------------------------------------------------------------------------------

    // Continue and Finish setup.
    void advanceOnboarding();
    // Done (true) and Skip for now (false); dismisses the host once.
    void completeOnboarding(bool applyTrack);
    void goBack();
    // The try page: the corrected sample onto the clipboard; the review controls; Try Dictate.
    void copySample();
    void markSampleReviewed();
    void tryDictation();

    // Pages follow the state values they read through this.
    CoalescedRefresh& refresher() { return refresh_; }
    // Refreshes at once (tests; the event loop does it otherwise).
    void refreshNow() { refresh_.refreshNow(); }

    // ---- What shows (tests and the accessibility tree) ------------------------------------------

    MacOnboardingStep shownStep() const { return shownStep_; }
    QLabel* titleLabel() const { return title_; }
    QLabel* subtitleLabel() const { return subtitle_; }
    QWidget* progressRow() const { return progressRow_; }
    // The dots of the progress row, in step order.
    const std::vector<QWidget*>& progressDots() const { return dots_; }
    const std::vector<QLabel*>& progressTitles() const { return progressTitles_; }
    QAbstractButton* skipButton() const { return skip_; }
    QAbstractButton* backButton() const { return back_; }
    QAbstractButton* primaryButton() const { return primary_; }
    OnboardingPage* currentPage() const { return page_; }

protected:
    void showEvent(QShowEvent* event) override;
    void paintEvent(QPaintEvent* event) override;

private:
    void buildFrame();
    void refresh();
    void runAppearanceWork();
    void showPageFor(MacOnboardingStep step);

    MurlaAppState& appState_;
    LocalModelDownloadManager& localModels_;
    std::function<void()> dismiss_;
    OnboardingOperations operations_;
    OnboardingTrack preferredTrack_ = OnboardingTrack::cloud;
    bool sampleWasReviewed_ = false;
    bool microphonePermissionGranted_ = false;
    bool dismissed_ = false;
    MacOnboardingStep shownStep_ = MacOnboardingStep::welcome;
    bool pageShown_ = false;
    // Results of work that outlives the view check this.
    std::shared_ptr<bool> alive_ = std::make_shared<bool>(true);

    QLabel* title_ = nullptr;
    QLabel* subtitle_ = nullptr;
    QWidget* progressRow_ = nullptr;
    std::vector<QWidget*> dots_;
    std::vector<QLabel*> progressTitles_;
    QVBoxLayout* contentLayout_ = nullptr;
    OnboardingPage* page_ = nullptr;
    QAbstractButton* skip_ = nullptr;
    QAbstractButton* back_ = nullptr;
    QAbstractButton* primary_ = nullptr;

    CoalescedRefresh refresh_;
};

} // namespace murla::ui
