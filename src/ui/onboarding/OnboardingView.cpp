/*
 * Runs the guided setup: a fixed frame with title, progress row and footer around one page that is
 * swapped as the step changes. The current step lives in MurlaAppState, so the footer buttons only
 * change the state; the change comes back through refresh_, which calls refresh() to redraw the
 * frame, swap the page if needed and refresh it. The preferred track, the microphone answer and
 * the reviewed flag are held in the view, and their setters schedule a refresh themselves. Work
 * that waits runs in coroutines holding weak references, so it can outlast the view without
 * touching it.
 */
#include "ui/onboarding/OnboardingView.hpp"

#include "app/dictation/DictationRefusal.hpp"
#include "app/inference/WhisperCLILocalTranscriber.hpp"
#include "app/state/MurlaAppState.hpp"
#include "base/async/TaskHandle.hpp"
#include "ui/design/DesignFont.hpp"
#include "ui/design/MellowButtonStyle.hpp"
#include "ui/design/MurlaMark.hpp"
#include "ui/design/Palette.hpp"
#include "ui/onboarding/OnboardingPage.hpp"

#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QShowEvent>
#include <QVBoxLayout>

namespace murla::ui {

namespace {

void setForeground(QWidget* widget, const QColor& color) {
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, color);
    widget->setPalette(palette);
}

// Leaves the label alone when the text is the same, since refresh() runs after many changes that
// do not concern it.
void setTextIfChanged(QLabel* label, std::string_view text) {
    const QString value = QString::fromUtf8(text.data(), static_cast<int>(text.size()));
    if (label->text() != value) {
        label->setText(value);
    }
}

// A one pixel line made from the filled background of a plain frame, which is why the colour goes
// into the Window role.
QFrame* divider(QWidget* parent) {
    auto* line = new QFrame(parent);
    line->setFixedHeight(1);
    line->setAutoFillBackground(true);
    QPalette palette = line->palette();
    palette.setColor(QPalette::Window, color(MurlaColor::rule));
    line->setPalette(palette);
    return line;
}

// The 8 by 8 dot of one step in the progress row.
class ProgressDot : public QWidget {
public:
    explicit ProgressDot(QWidget* parent) : QWidget(parent) { setFixedSize(8, 8); }

    void setColor(MurlaColor name) {
        // A property that was never set reads as 0, the same as a colour whose enum value is 0.
        // Without the isValid() check, such a first colour would count as already set and would
        // never be stored.
        if (property("murlaColor").toInt() == static_cast<int>(name) &&
            property("murlaColor").isValid()) {
            return;
        }
        setProperty("murlaColor", static_cast<int>(name));
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(Qt::NoPen);
        // The property holds the colour's name, not its value, so the actual colour is looked up
        // afresh at each paint.
        painter.setBrush(color(static_cast<MurlaColor>(property("murlaColor").toInt())));
        painter.drawEllipse(rect());
    }
};

// Asks for the microphone answer and hands it to the view while the view still exists.
Task<void> askMicrophoneForView(std::weak_ptr<MurlaAppState> weakState, std::weak_ptr<bool> alive,
                                OnboardingView* view) {
    // The state may have gone between spawning and running; then there is nobody to ask for.
    auto state = weakState.lock();
    if (!state) {
        co_return;
    }
    Task<bool> ask = state->requestMicrophonePermission();
    // Gives up this coroutine's strong reference before it suspends, so an answer that is long in
    // coming does not make it hold the state alive.
    state.reset();
    const bool granted = co_await std::move(ask);
    // The raw view pointer may be used only after this lock succeeds: the view owns alive_, so the
    // weak pointer expires with it.
    if (alive.lock()) {
        view->setMicrophonePermissionGranted(granted);
    }
}

// Try Dictate: the microphone first; with it, the same toggle the dictation hot key runs. The
// dictation goes on after the view has gone.
Task<void> runTryDictation(std::weak_ptr<MurlaAppState> weakState, std::weak_ptr<bool> alive,
                           OnboardingView* view,
                           std::function<Task<void>(MurlaAppState&)> toggleDictation) {
    // All parameters are taken by value, the toggle function included, because the coroutine may
    // still be running after the view and its operations_ are destroyed.
    auto state = weakState.lock();
    if (!state) {
        co_return;
    }
    Task<bool> ask = state->requestMicrophonePermission();
    state.reset();
    const bool granted = co_await std::move(ask);
    // A closed view merely misses the answer; the steps below need the state and not the view.
    if (alive.lock()) {
        view->setMicrophonePermissionGranted(granted);
    }
    // The reference was dropped for the wait, so the state has to be locked again and may be gone
    // by now.
    state = weakState.lock();
    if (!state) {
        co_return;
    }
    if (!granted) {
        // Refused as a hot-key press without a microphone is: its line, and the message.
        if (state->services.logLifecycle) {
            state->services.logLifecycle(
                dictationRefusalLine(state->activeMode.value(), "microphone_denied"));
        }
        state->showStatus(std::string(kOnboardingMicrophoneRefused));
        co_return;
    }
    // The operation is optional, and calling an empty std::function would throw.
    if (!toggleDictation) {
        co_return;
    }
    Task<void> toggle = toggleDictation(*state);
    // Released again before the second wait, which can last as long as the toggle takes.
    state.reset();
    co_await std::move(toggle);
}

Task<void> copySampleToClipboard(std::weak_ptr<MurlaAppState> weakState) {
    auto state = weakState.lock();
    if (!state) {
        co_return;
    }
    // The result is not checked: the sample counts as reviewed either way.
    Task<bool> copy =
        state->copyPlainTextToGeneralPasteboard(std::string(kOnboardingSampleRevised));
    // As with the microphone request, no strong reference is held across the wait.
    state.reset();
    (void)co_await std::move(copy);
}

} // namespace

OnboardingView::OnboardingView(MurlaAppState& appState, LocalModelDownloadManager& localModels,
                               std::function<void()> dismiss, OnboardingOperations operations,
                               QWidget* parent)
    : QWidget(parent), appState_(appState), localModels_(localModels), dismiss_(std::move(dismiss)),
      operations_(std::move(operations)), refresh_(this, [this] { refresh(); }) {
    setObjectName(QStringLiteral("MurlaOnboardingView"));
    setFixedSize(kWidth, kHeight);
    setForeground(this, color(MurlaColor::ink));
    // The frame has to exist before the first refresh, which writes to its labels, dots and
    // buttons without checking them for null.
    buildFrame();

    // Everything a page reads of the state object; a page adds nothing of its own, so pages come
    // and go without piling up subscriptions.
    refresh_.follow(appState_.onboardingStepRawValue);
    refresh_.follow(appState_.activeMode);
    refresh_.follow(appState_.dictationState);
    refresh_.follow(appState_.dictationPostProcessingMode);
    refresh_.follow(appState_.statusMessage);
    refresh_.follow(appState_.cloudAuthState);
    refresh_.follow(appState_.cloudAuthSession);
    refresh_.follow(appState_.hasAccessibilityPermission);
    refresh_.follow(appState_.accessibilitySettingsMessage);
    refresh_.follow(appState_.localSpeechRecognitionEngine);
    refresh_.follow(appState_.parakeetRuntimeState);
    refresh_.follow(appState_.localModelWarmupState);
    refresh_.follow(appState_.devUnsafeUserID);
    refresh_.follow(appState_.accountUsage);
    refresh_.follow(appState_.accountManagementErrorMessage);
    refresh_.follow(appState_.translationFirstLanguageName);
    refresh_.follow(appState_.translationFirstLanguageCode);
    refresh_.follow(appState_.translationSecondLanguageName);
    refresh_.follow(appState_.translationSecondLanguageCode);
    // The model manager's values are followed here too. A page that starts reading another value
    // needs it added to this list, or it will go on showing the old one until something else
    // causes a refresh.
    refresh_.follow(localModels_.registryEntries);
    refresh_.follow(localModels_.installedRecords);
    refresh_.follow(localModels_.downloadInProgressIDs);
    refresh_.follow(localModels_.selectedRewriteModelID);
    refresh_.follow(localModels_.selectedTranscriptionModelID);
    refresh_.follow(localModels_.errorMessage);
    refresh_.follow(appState_.hasWhisperRuntime);
    // Comes last, once the widgets are built and the values followed; the first refresh also
    // creates the first page.
    refresh_.refreshNow();
}

bool OnboardingView::hasWhisperRuntime() const {
    return appState_.hasWhisperRuntime.value();
}

OnboardingView::~OnboardingView() {
    *alive_ = false;
}

// Called once, from the constructor. Later steps reuse these widgets, and only the page inside
// contentLayout_ is replaced.
void OnboardingView::buildFrame() {
    auto* body = new QVBoxLayout(this);
    body->setContentsMargins(20, 20, 20, 20);
    body->setSpacing(16);

    // Header.
    auto* header = new QVBoxLayout();
    header->setSpacing(4);
    auto* titleRow = new QHBoxLayout();
    titleRow->setSpacing(12);
    titleRow->addWidget(
        new MurlaMark(40, color(MurlaColor::card), color(MurlaColor::accent), this));
    title_ = new QLabel(this);
    title_->setObjectName(QStringLiteral("onboardingTitle"));
    title_->setFont(designFont(32, QFont::DemiBold));
    setForeground(title_, color(MurlaColor::ink));
    titleRow->addWidget(title_, 0, Qt::AlignVCenter);
    titleRow->addStretch(1);
    header->addLayout(titleRow);
    subtitle_ = new QLabel(this);
    subtitle_->setObjectName(QStringLiteral("onboardingSubtitle"));
    subtitle_->setFont(designFont(14, QFont::Medium));
    setForeground(subtitle_, color(MurlaColor::inkSoft));
    header->addWidget(subtitle_);
    body->addLayout(header);

    // Progress row: one equal share per step (dot, title, line to the next step).
    progressRow_ = new QWidget(this);
    auto* progress = new QHBoxLayout(progressRow_);
    progress->setContentsMargins(0, 0, 0, 0);
    progress->setSpacing(8);
    // The step given here does not matter for long: titles and connectors are taken from the items
    // now, while refresh() sets the colours for the real step.
    const auto items = onboardingProgress(MacOnboardingStep::welcome);
    for (const OnboardingProgressItem& item : items) {
        auto* element = new QWidget(progressRow_);
        element->setObjectName(QString::fromLatin1(rawValue(item.step).data(),
                                                   static_cast<int>(rawValue(item.step).size())));
        auto* line = new QHBoxLayout(element);
        line->setContentsMargins(0, 0, 0, 0);
        line->setSpacing(6);
        auto* dot = new ProgressDot(element);
        // Dots and titles are appended together in item order, so index i means the same step in
        // both lists and in the items refresh() reads.
        dots_.push_back(dot);
        line->addWidget(dot, 0, Qt::AlignVCenter);
        auto* stepTitle = new QLabel(QString::fromStdString(item.title), element);
        stepTitle->setFont(textStyleFont(TextStyle::caption2));
        progressTitles_.push_back(stepTitle);
        line->addWidget(stepTitle, 0, Qt::AlignVCenter);
        // An element with no connector gets an empty stretch in its place, which keeps its dot and
        // title at the left of its share.
        if (item.hasConnector) {
            auto* connector = divider(element);
            line->addWidget(connector, 1, Qt::AlignVCenter);
        } else {
            line->addStretch(1);
        }
        progress->addWidget(element, 1);
    }
    body->addWidget(progressRow_);

    body->addWidget(divider(this));
    contentLayout_ = new QVBoxLayout();
    contentLayout_->setContentsMargins(0, 0, 0, 0);
    // The only part of the body with a stretch factor, so the page takes the height that header,
    // progress row and footer leave.
    body->addLayout(contentLayout_, 1);
    body->addWidget(divider(this));

    // Footer. Our buttons are never a dialog's default, so Return in a field never advances.
    auto* footer = new QHBoxLayout();
    auto* skip = new MellowButton(MellowButtonKind::outline, QStringLiteral("Skip for now"), this);
    skip->setAccessibleName(QStringLiteral("Skip for now"));
    connect(skip, &QAbstractButton::clicked, this, [this] { completeOnboarding(false); });
    skip_ = skip;
    footer->addWidget(skip_);
    footer->addStretch(1);
    auto* back = new MellowButton(MellowButtonKind::outline, QStringLiteral("Back"), this);
    back->setAccessibleName(QStringLiteral("Back"));
    connect(back, &QAbstractButton::clicked, this, [this] { goBack(); });
    back_ = back;
    footer->addWidget(back_);
    auto* primary = new MellowButton(MellowButtonKind::primary, QStringLiteral("Continue"), this);
    // One button serves every step, so its action is looked up at the moment of the click and not
    // fixed when it is built.
    connect(primary, &QAbstractButton::clicked, this, [this] {
        if (onboardingFooter(onboardingStep(appState_.onboardingStepRawValue.value()))
                .primaryAction == OnboardingPrimaryAction::complete) {
            completeOnboarding(true);
        } else {
            advanceOnboarding();
        }
    });
    primary_ = primary;
    footer->addWidget(primary_);
    body->addLayout(footer);
}

// Safe to repeat: it derives everything from the stored step and the view's own fields, and
// replaces the page only when the step differs from the one shown.
void OnboardingView::refresh() {
    const MacOnboardingStep step = onboardingStep(appState_.onboardingStepRawValue.value());
    setTextIfChanged(title_, onboardingStepTitle(step));
    setTextIfChanged(subtitle_, onboardingStepSubtitle(step));

    const auto items = onboardingProgress(step);
    for (std::size_t i = 0; i < items.size() && i < dots_.size(); ++i) {
        // The cast holds because buildFrame() puts nothing but ProgressDot objects into dots_.
        static_cast<ProgressDot*>(dots_[i])->setColor(items[i].dot);
        setForeground(progressTitles_[i], color(items[i].titleColor));
    }
    const QString progressLabel =
        QString::fromStdString(onboardingProgressAccessibilityLabel(step));
    if (progressRow_->accessibleName() != progressLabel) {
        progressRow_->setAccessibleName(progressLabel);
    }

    const OnboardingFooter footer = onboardingFooter(step);
    skip_->setVisible(footer.showsSkip);
    back_->setVisible(footer.showsBack);
    const QString primaryTitle = QString::fromStdString(footer.primaryTitle);
    if (primary_->text() != primaryTitle) {
        primary_->setText(primaryTitle);
        primary_->setAccessibleName(primaryTitle);
    }

    // shownStep_ means nothing until a page has been made, so pageShown_ forces the first one.
    // Keeping the page while the step stays the same preserves what its widgets hold, such as
    // half-typed text.
    if (!pageShown_ || step != shownStep_) {
        showPageFor(step);
    }
    if (page_ != nullptr) {
        // A page made just above is refreshed as well, because its constructor may leave content
        // for refresh() to fill in.
        page_->refresh();
    }
}

void OnboardingView::showPageFor(MacOnboardingStep step) {
    if (page_ != nullptr) {
        contentLayout_->removeWidget(page_);
        page_->hide();
        // The step may change from within a signal of the old page's own widgets, so deleting it
        // at once could destroy an object still in use. It is hidden and out of the layout until
        // the event loop deletes it.
        page_->deleteLater();
        page_ = nullptr;
    }
    page_ = makeOnboardingPage(step, *this);
    contentLayout_->addWidget(page_);
    page_->show();
    shownStep_ = step;
    pageShown_ = true;
}

// Changes the view's choice only; the state receives it when the user advances or completes the
// setup. The field is not among the followed values, so the refresh must be requested here.
void OnboardingView::setPreferredTrack(OnboardingTrack track) {
    preferredTrack_ = track;
    refresh_.schedule();
}

void OnboardingView::setMicrophonePermissionGranted(bool granted) {
    microphonePermissionGranted_ = granted;
    refresh_.schedule();
}

void OnboardingView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // A window the window manager restores from minimized shows spontaneously: that is no new
    // appearance, and seeding again would undo a card choice not yet applied.
    if (!event->spontaneous()) {
        runAppearanceWork();
    }
}

// Runs on every appearance that is not spontaneous, so closing and showing the view again repeats
// the permission checks and the seeding. The two spawned tasks finish later, and the seeding does
// not wait for them.
void OnboardingView::runAppearanceWork() {
    appState_.refreshAccessibilityPermission();
    spawn(appState_.mainThread(),
          MurlaAppState::runIfAlive(appState_.weak_from_this(), [](MurlaAppState& state) {
              return state.refreshAuthConfig();
          }));
    spawn(appState_.mainThread(), askMicrophoneForView(appState_.weak_from_this(), alive_, this));
    const bool supportsLocal =
        appState_.localModelResourcePreflight().hardware.supportsLocalTextModels;
    // The current choice goes in along with the hardware support and the stored preference, and
    // the result replaces it.
    preferredTrack_ = seededOnboardingTrack(preferredTrack_, supportsLocal,
                                            appState_.preferredOnboardingTrack.value());
    refresh_.schedule();
}

// Does not touch the page: the new step arrives through the followed onboardingStepRawValue, and
// refresh() then swaps the page.
void OnboardingView::advanceOnboarding() {
    appState_.advanceOnboarding(preferredTrack_);
}

void OnboardingView::goBack() {
    // With no step before the current one, previous() gives an empty result and nothing happens.
    if (const auto before = previous(onboardingStep(appState_.onboardingStepRawValue.value()))) {
        appState_.setOnboardingStep(*before);
    }
}

// Skip passes false and the final primary button true, which tells the state whether to apply the
// preferred track.
void OnboardingView::completeOnboarding(bool applyTrack) {
    if (dismissed_) {
        return;
    }
    // Set before the calls below, so a second click, or a call that comes back here from one of
    // them, cannot complete the setup twice.
    dismissed_ = true;
    appState_.completeOnboarding(applyTrack, preferredTrack_, localModels_);
    if (dismiss_) {
        // Calls a local copy because the callback may destroy this view, and dismiss_ with it,
        // while it is still running. For the same reason nothing after the call may use a member.
        auto dismiss = dismiss_;
        dismiss();
    }
}

// Marks the sample at once and does not wait for the clipboard.
void OnboardingView::copySample() {
    spawn(appState_.mainThread(), copySampleToClipboard(appState_.weak_from_this()));
    markSampleReviewed();
}

void OnboardingView::markSampleReviewed() {
    sampleWasReviewed_ = true;
    refresh_.schedule();
}

// Hands the coroutine its own copy of the toggle operation and a weak alive_, so closing the setup
// does not stop the dictation it started.
void OnboardingView::tryDictation() {
    spawn(appState_.mainThread(),
          runTryDictation(appState_.weak_from_this(), alive_, this, operations_.toggleDictation));
}

// Fills the whole widget with the background colour; the child widgets are drawn on top of it.
void OnboardingView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), color(MurlaColor::bg));
}

} // namespace murla::ui
