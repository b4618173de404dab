/*
 * Builds the practice page and the closing page, and keeps both in step with the application
 * state. The constructors lay out the widgets and leave changing content blank or provisional;
 * refresh() then fills it in from the view, the state object and the model manager. User actions
 * go the other way: the preview's callbacks and the Try Dictate button call methods of the
 * OnboardingView, which records the result and has the page refreshed. Neither page subscribes to
 * anything itself, so both depend on the view to call refresh().
 */
#include "ui/onboarding/OnboardingTryPages.hpp"

#include "app/state/MurlaAppState.hpp"
#include "core/models/LocalModelDownloadManager.hpp"
#include "ui/design/DesignFont.hpp"
#include "ui/design/Palette.hpp"
#include "ui/design/SymbolIcon.hpp"
#include "ui/design/SymbolLabel.hpp"
#include "ui/onboarding/OnboardingView.hpp"
#include "ui/review/DiffPreviewView.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

namespace murla::ui {

namespace {

// Copies the widget's palette and replaces one role, so its other colours stay as they were.
// QLabel draws plain text with WindowText.
void setForeground(QWidget* widget, const QColor& color) {
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, color);
    widget->setPalette(palette);
}

// A refresh runs for many state changes that leave the text alone; comparing first spares the
// label a needless new layout and repaint. The length is passed along because a string_view need
// not end in a null character.
void setTextIfChanged(QLabel* label, std::string_view text) {
    const QString value = QString::fromUtf8(text.data(), static_cast<int>(text.size()));
    if (label->text() != value) {
        label->setText(value);
    }
}

QLabel* makeText(std::string_view text, const QFont& font, const QColor& color, QWidget* parent) {
    auto* label = new QLabel(QString::fromUtf8(text.data(), static_cast<int>(text.size())), parent);
    label->setFont(font);
    label->setWordWrap(true);
    setForeground(label, color);
    return label;
}

// The sample never changes, so its diff is made once per page: the diff gives every token a
// fresh id, which a redraw must not churn.
DiffPreviewInputs sampleInputs(OnboardingTrack track) {
    DiffPreviewInputs inputs;
    inputs.original = std::string(kOnboardingSampleOriginal);
    inputs.revised = std::string(kOnboardingSampleRevised);
    inputs.title = std::string(kOnboardingSampleTitle);
    inputs.displayStyle = DiffPreviewDisplayStyle::inlineDiff;
    inputs.contextBadges = onboardingSampleBadges(track);
    // The hunks are computed from these tokens, so the tokens must be filled in first.
    inputs.tokens = DiffEngine::diffWords(inputs.original, inputs.revised);
    inputs.hunks = DiffEngine::hunks(inputs.tokens);
    inputs.canApply = true;
    return inputs;
}

// A wrapped label as wide as the page allows up to `maximumWidth`, centred. (Centring the label
// itself in the column would give it its one-line width and cut the text to a line.)
QHBoxLayout* centredUpTo(QLabel* label, int maximumWidth) {
    label->setMaximumWidth(maximumWidth);
    auto* row = new QHBoxLayout();
    // The label has the only stretch factor, so it grows first; what is left once it reaches its
    // maximum goes to the two spacers. In a row 600 wide with a limit of 480, the label gets 480
    // and each side 60.
    row->addStretch(0);
    row->addWidget(label, 1);
    row->addStretch(0);
    return row;
}

} // namespace

// The callbacks and the button capture the view by reference, so the page must not be used after
// the view is gone. The hint, its symbol and the status have no content until refresh() runs.
OnboardingTryPage::OnboardingTryPage(OnboardingView& view)
    : OnboardingPage(MacOnboardingStep::tryMurla, view) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);
    column->addWidget(makeText(kOnboardingTryIntro, textStyleFont(TextStyle::callout),
                               color(MurlaColor::inkSoft), this));

    // Every control of the sample only marks it reviewed; clicking a change does nothing, the
    // rejected set stays empty.
    DiffPreviewCallbacks callbacks;
    callbacks.onToggleHunk = [](const DiffHunk&) {};
    // Copying also counts as reviewing: copySample() starts the copy and then marks the sample.
    callbacks.onCopy = [&view] { view.copySample(); };
    callbacks.onApply = [&view] { view.markSampleReviewed(); };
    callbacks.onReject = [&view] { view.markSampleReviewed(); };
    callbacks.onDone = [&view] { view.markSampleReviewed(); };
    callbacks.onFocusChange = [](std::optional<RewritePreviewFocusTarget>) {};
    preview_ = new DiffPreviewView(sampleInputs(view.preferredTrack()), std::move(callbacks), this);
    column->addWidget(preview_);

    auto* row = new QHBoxLayout();
    row->setSpacing(6);
    hintSymbol_ = new SymbolLabel(14, this);
    hint_ = new QLabel(this);
    hint_->setFont(textStyleFont(TextStyle::caption));
    row->addWidget(hintSymbol_, 0, Qt::AlignVCenter);
    row->addWidget(hint_, 0, Qt::AlignVCenter);
    row->addStretch(1);
    auto* tryDictate = new QPushButton(QStringLiteral("Try Dictate"), this);
    // In a dialog a QPushButton is auto-default unless told otherwise, and Return could then start
    // a dictation.
    tryDictate->setAutoDefault(false);
    tryDictate->setDefault(false);
    tryDictate->setAccessibleName(QStringLiteral("Try Dictate"));
    tryDictate->setProperty("symbolName", QStringLiteral("mic.fill"));
    tryDictate->setIcon(symbolIcon("mic.fill", color(MurlaColor::ink), 14));
    connect(tryDictate, &QPushButton::clicked, this, [&view] { view.tryDictation(); });
    tryDictate_ = tryDictate;
    row->addWidget(tryDictate_, 0, Qt::AlignVCenter);
    column->addLayout(row);
    // The status line under the button that caused it: a press that cannot start says why here,
    // where the user pressed, as the popover's status line says it.
    status_ = makeText("", textStyleFont(TextStyle::caption), color(MurlaColor::inkSoft), this);
    status_->setObjectName(QStringLiteral("tryStatus"));
    status_->setAlignment(Qt::AlignRight | Qt::AlignVCenter);
    status_->setVisible(false);
    column->addWidget(status_);
    column->addStretch(1);
}

// Starts from the preview's present inputs rather than from sampleInputs(), so the tokens keep
// their ids and just the badges can differ.
void OnboardingTryPage::refresh() {
    DiffPreviewInputs inputs = preview_->inputs();
    const auto badges = onboardingSampleBadges(view().preferredTrack());
    // The badges depend on the preferred track alone, so the preview is handed new inputs only
    // after the track has changed them.
    if (inputs.contextBadges != badges) {
        inputs.contextBadges = badges;
        preview_->setInputs(std::move(inputs));
    }
    const OnboardingSampleHint hint = onboardingSampleHint(view().sampleWasReviewed());
    const QColor hintColor = hint.reviewed ? systemGreen() : color(MurlaColor::inkSoft);
    hintSymbol_->setSymbol(hint.systemImage, hintColor);
    const QString text = QString::fromStdString(hint.text);
    if (hint_->text() != text) {
        hint_->setText(text);
    }
    setForeground(hint_, hintColor);
    const std::string& status = view().appState().statusMessage.value();
    setTextIfChanged(status_, status);
    // A hidden label takes no room in the column, so an empty status leaves no gap under the
    // button.
    status_->setVisible(!status.empty());
    // Enabled while idle (starts) and while recording (stops).
    const auto kind = view().appState().dictationState.value().kind();
    // In any other state the button is disabled, so a press cannot toggle a dictation that is
    // neither idle nor recording.
    tryDictate_->setEnabled(kind == DictationLoopState::Kind::idle ||
                            kind == DictationLoopState::Kind::recording);
}

// The equal stretches above and below keep the content in the vertical middle. The green seal and
// the title set here are provisional: refresh() replaces both, and the summary, from the current
// state.
OnboardingSuccessPage::OnboardingSuccessPage(OnboardingView& view)
    : OnboardingPage(MacOnboardingStep::success, view) {
    auto* column = new QVBoxLayout(this);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(18);
    column->addStretch(1);
    seal_ = new SymbolLabel(64, this);
    seal_->setSymbol("checkmark.seal.fill", systemGreen());
    column->addWidget(seal_, 0, Qt::AlignHCenter);
    title_ = makeText(kOnboardingSuccessTitle, designFont(28, QFont::DemiBold),
                      color(MurlaColor::ink), this);
    title_->setAlignment(Qt::AlignHCenter);
    column->addWidget(title_, 0, Qt::AlignHCenter);
    summary_ = makeText("", textStyleFont(TextStyle::callout), color(MurlaColor::inkSoft), this);
    summary_->setAlignment(Qt::AlignHCenter);
    column->addLayout(centredUpTo(summary_, 480));
    auto* note = makeText(kOnboardingCompatibilityNote, textStyleFont(TextStyle::caption),
                          color(MurlaColor::inkSoft), this);
    note->setAlignment(Qt::AlignHCenter);
    column->addLayout(centredUpTo(note, 520));
    column->addStretch(1);
}

// Works in three steps: what the machine and the selected models offer, what a local dictation
// still lacks, and then the words and symbol for the active mode, the preferred track and those
// gaps.
void OnboardingSuccessPage::refresh() {
    OnboardingView& v = view();
    MurlaAppState& state = v.appState();
    LocalModelDownloadManager& models = v.localModels();
    // What a dictation pressed now would need, read as the Processing page reads it.
    const LocalOfflineReadiness readiness(
        state.localModelResourcePreflight().hardware.supportsLocalTextModels,
        models.rewriteSelectionDecision(std::nullopt),
        models.transcriptionSelectionDecision(std::nullopt), v.hasWhisperRuntime());
    // The second argument is true for every post-processing mode except pure.
    const LocalDictationGaps gaps = localDictationGaps(
        readiness, state.dictationPostProcessingMode.value() != DictationPostProcessingMode::pure,
        state.hasPreparedParakeetRecognition());
    const OnboardingSuccessContent content =
        onboardingSuccessContent(state.activeMode.value(), v.preferredTrack(), gaps);
    // The colour follows content.ready: green when ready, orange when something is still needed.
    seal_->setSymbol(content.systemImage, content.ready ? systemGreen() : systemOrange());
    setTextIfChanged(title_, content.title);
    setTextIfChanged(summary_, content.summary);
}

} // namespace murla::ui
