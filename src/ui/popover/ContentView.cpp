/*
 * Builds the popover as one column of rows and keeps it in step with the app state. A change in a
 * followed value schedules a refresh, which gathers a snapshot in inputs(), lets
 * PopoverContent::make() decide what shows, and applies the result to the rows. The panel in the
 * middle is rebuilt only when its kind changes and is otherwise updated in place. Clicks act on
 * the state, the review model or the host's operations, and their effects come back through the
 * same refresh.
 */
#include "ui/popover/ContentView.hpp"

#include "app/hotkeys/GlobalHotkeyManager.hpp"
#include "app/state/MurlaAppState.hpp"
#include "app/state/StateRewritePreviewPanelModel.hpp"
#include "base/async/TaskHandle.hpp"
#include "ui/design/AccessibleGroup.hpp"
#include "ui/design/DesignFont.hpp"
#include "ui/design/FlowLayout.hpp"
#include "ui/design/MellowButtonStyle.hpp"
#include "ui/design/MurlaMark.hpp"
#include "ui/design/Palette.hpp"
#include "ui/design/StatusDot.hpp"
#include "ui/design/SymbolIcon.hpp"
#include "ui/review/AppliedRewriteReceiptView.hpp"
#include "ui/review/DiffPreviewView.hpp"

#include <QButtonGroup>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QPushButton>
#include <QScrollArea>
#include <QTimer>
#include <QToolButton>
#include <QVBoxLayout>

#include <algorithm>

namespace murla::ui {

namespace {

// The desktop's system colours the design names next to its own palette.
const QColor kSystemOrange(255, 149, 0);
const QColor kSystemBlue(0, 122, 255);
const QColor kSystemRed(255, 59, 48);

// Text styles of the design, in points.
constexpr double kCallout = 12;
constexpr double kCaption = 10;
constexpr double kCaption2 = 10;
constexpr double kTitle3 = 15;
// The system's default padding and spacing.
constexpr int kDefaultPadding = 12;
constexpr int kDefaultSpacing = 8;
constexpr int kIconSide = 14;

// Runs an operation if the host supplied one. Calling an empty std::function would throw, so
// optional operations go through here.
void call(const std::function<void()>& action) {
    if (action) {
        action();
    }
}

// Both text roles are set, so the colour holds whichever of the two a widget draws with.
void setTextColor(QWidget* widget, const QColor& textColor) {
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, textColor);
    palette.setColor(QPalette::Text, textColor);
    widget->setPalette(palette);
}

QLabel* textLabel(const QString& text, double points, const QColor& textColor, QWidget* parent,
                  QFont::Weight weight = QFont::Normal) {
    auto* label = new QLabel(text, parent);
    // Dictated text and messages are shown literally; with automatic detection, text that looks
    // like markup would be rendered as rich text.
    label->setTextFormat(Qt::PlainText);
    label->setFont(designFont(points, weight));
    setTextColor(label, textColor);
    return label;
}

QLabel* iconLabel(const char* symbol, const QColor& iconColor, int side, QWidget* parent) {
    auto* icon = new QLabel(parent);
    icon->setPixmap(symbolIcon(symbol, iconColor, side).pixmap(side, side));
    // The fixed size stops a layout from squeezing or stretching the icon when the text beside it
    // wraps.
    icon->setFixedSize(side, side);
    return icon;
}

// A label with its symbol before it, as one row.
QWidget* symbolLabel(const char* symbol, const QString& text, double points,
                     const QColor& textColor, QWidget* parent, QLabel** label = nullptr,
                     QFont::Weight weight = QFont::Normal) {
    auto* row = new QWidget(parent);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(6);
    layout->addWidget(iconLabel(symbol, textColor, kIconSide, row));
    QLabel* text_ = textLabel(text, points, textColor, row, weight);
    text_->setWordWrap(true);
    layout->addWidget(text_, 1);
    // The caller gets the inner label only if it asks for it, which it needs for setting the text
    // later or naming the label, as the error panel and the dictation cards do.
    if (label != nullptr) {
        *label = text_;
    }
    return row;
}

// A bordered push button at the small control size.
QPushButton* borderedButton(const QString& title, const char* symbol, QWidget* parent) {
    auto* button = new QPushButton(title, parent);
    button->setFont(designFont(kCaption + 1));
    if (symbol != nullptr) {
        button->setIcon(symbolIcon(symbol, color(MurlaColor::ink), kIconSide));
    }
    button->setAccessibleName(title);
    // An auto-default button inside a dialog can be pressed by Enter; switching this off prevents
    // that if the host is a dialog.
    button->setAutoDefault(false);
    return button;
}

// A rounded card drawn behind its content: a fill, and optionally a 1 pt stroke.
class FilledCard : public QWidget {
public:
    FilledCard(QColor fill, double radius, std::optional<QColor> stroke, QWidget* parent)
        : QWidget(parent), fill_(fill), radius_(radius), stroke_(stroke) {}

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath shape;
        // The inset of half a unit keeps the whole 1 wide stroke inside the widget, since a pen is
        // centred on its path.
        shape.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), radius_, radius_);
        painter.fillPath(shape, fill_);
        if (stroke_) {
            painter.setPen(QPen(*stroke_, 1));
            painter.drawPath(shape);
        }
    }

private:
    QColor fill_;
    double radius_;
    std::optional<QColor> stroke_;
};

// A tint of a system colour over the popover's card, as the design's 8 % fills look.
QColor tintOverCard(const QColor& tint, double opacity) {
    // Mixes the two colours into an opaque one instead of painting with alpha. At an opacity of
    // 0.08, a tint channel of 0 over a card channel of 255 gives 255 * 0.92 = 234.6, rounded to
    // 235.
    const QColor card = color(MurlaColor::card);
    auto mix = [opacity](int over, int under) {
        return static_cast<int>(std::lround(under * (1 - opacity) + over * opacity));
    };
    return QColor(mix(tint.red(), card.red()), mix(tint.green(), card.green()),
                  mix(tint.blue(), card.blue()));
}

class Divider : public QWidget {
public:
    explicit Divider(QWidget* parent) : QWidget(parent) {
        setFixedHeight(1);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.fillRect(rect(), color(MurlaColor::rule));
    }
};

// The fields are filled by position, so this order must follow the declaration of
// PopoverDictationResult. Two neighbours of the same type that change places would still compile
// and show under the wrong heading.
PopoverDictationResult popoverResult(const DictationResult& result) {
    return {result.jobID,
            result.displayText(),
            result.processingRoute,
            result.provider,
            result.model,
            result.transcriptionProvider,
            result.transcriptionModel,
            result.detectedLanguageCode,
            result.postProcessingProvider,
            result.postProcessingModel};
}

// Translates the state's loop kind one to one into the popover's own enum. Without a default case,
// a compiler that checks switches can point here when a kind is added; the return after the switch
// covers a value outside the enum.
PopoverInputs::Loop popoverLoop(EditLoopState::Kind kind) {
    using Loop = PopoverInputs::Loop;
    switch (kind) {
    case EditLoopState::Kind::idle:
        return Loop::idle;
    case EditLoopState::Kind::captured:
        return Loop::captured;
    case EditLoopState::Kind::rewriting:
        return Loop::rewriting;
    case EditLoopState::Kind::preview:
        return Loop::preview;
    case EditLoopState::Kind::applying:
        return Loop::applying;
    case EditLoopState::Kind::applied:
        return Loop::applied;
    case EditLoopState::Kind::error:
        return Loop::error;
    }
    return Loop::idle;
}

} // namespace

ContentView::ContentView(std::shared_ptr<MurlaAppState> state, GlobalHotkeyManager& hotkeys,
                         ContentViewOperations operations, QWidget* parent)
    : QWidget(parent), state_(std::move(state)), hotkeys_(hotkeys),
      operations_(std::move(operations)) {
    setObjectName(QStringLiteral("popoverContent"));
    setAccessibleName(QStringLiteral("Murla"));
    setFixedWidth(kWidth);
    // The light scheme whatever the desktop's: ink on the card, the accent as the tint.
    QPalette light = palette();
    // Set on the view itself so that child widgets inherit these colours unless they set their
    // own.
    light.setColor(QPalette::Window, color(MurlaColor::card));
    light.setColor(QPalette::WindowText, color(MurlaColor::ink));
    light.setColor(QPalette::Base, color(MurlaColor::card2));
    light.setColor(QPalette::Text, color(MurlaColor::ink));
    light.setColor(QPalette::Button, color(MurlaColor::card2));
    light.setColor(QPalette::ButtonText, color(MurlaColor::ink));
    light.setColor(QPalette::Highlight, color(MurlaColor::accent));
    light.setColor(QPalette::HighlightedText, color(MurlaColor::card));
    setPalette(light);
    // paintEvent() fills the card colour, so Qt need not fill the background first.
    setAutoFillBackground(false);

    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(0);

    QWidget* header = makeHeader();
    auto* headerPad = new QVBoxLayout;
    headerPad->setContentsMargins(16, 14, 16, 12);
    headerPad->addWidget(header);
    stack->addLayout(headerPad);

    banner_ = makeBanner();
    auto* bannerPad = new QVBoxLayout;
    bannerPad->setContentsMargins(kDefaultPadding, 0, kDefaultPadding, 8);
    bannerPad->addWidget(banner_);
    stack->addLayout(bannerPad);

    // Each optional row from here down has its own divider, and refresh() shows or hides the two
    // together, so a hidden row leaves no stray line.
    panelDivider_ = makeDivider("panelDivider");
    stack->addWidget(panelDivider_);
    // This container stays for the life of the view. updatePanel() swaps the widget inside it, so
    // the panel keeps its place in the column.
    panelRow_ = new QWidget(this);
    panelRow_->setObjectName(QStringLiteral("panelRow"));
    panelLayout_ = new QVBoxLayout(panelRow_);
    panelLayout_->setContentsMargins(kDefaultPadding, kDefaultPadding, kDefaultPadding,
                                     kDefaultPadding);
    stack->addWidget(panelRow_);

    undoDivider_ = makeDivider("undoDivider");
    stack->addWidget(undoDivider_);
    undoRow_ = makeUndoRow();
    stack->addWidget(undoRow_);

    statusDivider_ = makeDivider("statusDivider");
    stack->addWidget(statusDivider_);
    status_ = textLabel(QString(), kCaption, color(MurlaColor::inkSoft), this);
    status_->setObjectName(QStringLiteral("status"));
    status_->setWordWrap(true);
    status_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    // What a message says to do (a place to go, a program to install) can be copied.
    status_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    status_->setContentsMargins(kDefaultPadding, 8, kDefaultPadding, 8);
    stack->addWidget(status_);

    footerDivider_ = makeDivider("footerDivider");
    stack->addWidget(footerDivider_);
    footer_ = makeFooter();
    stack->addWidget(footer_);

    // Values that refresh() and the panel updaters read need to be followed here. One left out
    // would keep its old look in the popover until some other followed value changed.
    MurlaAppState& s = *state_;
    follow(s.activeMode);
    follow(s.onboardingCompletedAt);
    follow(s.loopState);
    follow(s.selectedText);
    follow(s.proposedText);
    follow(s.lastWritingActionKind);
    follow(s.lastModelExecutionPolicy);
    follow(s.rewritePreviewModelDescription);
    follow(s.integrationSupportLevel);
    follow(s.previousAppName);
    follow(s.diffTokens);
    follow(s.diffHunks);
    follow(s.rejectedDiffHunkIDs);
    follow(s.appliedRewriteReceipt);
    follow(s.pendingUndo);
    follow(s.statusMessage);
    follow(s.hasAccessibilityPermission);
    follow(s.dictationState);
    follow(s.recordingLevel);
    follow(s.lastDictationResult);
    follow(s.pendingDictationResults);
    follow(s.isRetryingLocalDictationPolish);
    follow(s.localDictationPolishRetryJobID);
    follow(hotkeys_.registrationFailures);
    // A second observer beside the one that refreshes, because this one needs the value before the
    // change. It signals only a direct step from recording to processing; leaving recording for
    // another kind emits nothing. It runs at once rather than with the delayed refresh.
    observations_.push_back(s.dictationState.observe(
        [this](const DictationLoopState& now, const DictationLoopState& before) {
            if (before.kind() == DictationLoopState::Kind::recording &&
                now.kind() == DictationLoopState::Kind::processing) {
                Q_EMIT dictationStopped();
            }
        }));
    // The state may have no recorder, and then there is no recording flag to follow.
    if (s.audioRecorder()) {
        follow(s.audioRecorder()->isRecording);
    }
    if (operations_.review) {
        observations_.push_back(
            operations_.review->changed().connect([this] { scheduleRefresh(); }));
    }
    // Comes last because it writes to the rows made above. Running it directly gives the view its
    // content and size before it is first shown, without waiting for the event loop.
    refresh();
}

// The flag is cleared first, so an onboarding callback that still arrives leaves the view alone.
// Dropping the subscriptions here stops state changes from reaching the view while its members are
// being destroyed.
ContentView::~ContentView() {
    *alive_ = false;
    observations_.clear();
}

// The new value is ignored on purpose: the later refresh reads the state as it is then, so several
// changes in a row cannot leave a stale one on screen.
template <class T> void ContentView::follow(Published<T>& property) {
    observations_.push_back(property.observe([this](const T&) { scheduleRefresh(); }));
}

void ContentView::scheduleRefresh() {
    if (refreshScheduled_) {
        // A refresh is already queued and will read the latest values. Ten changes in one turn of
        // the event loop therefore set one timer and lay out once.
        return;
    }
    refreshScheduled_ = true;
    // Many properties change together (a reset of the review touches a dozen): lay out once, and
    // never from inside the click handler of a control that the new layout may remove.
    QTimer::singleShot(0, this, [this] {
        // refreshNow() may have run since the timer was set. It clears the flag, so the timer then
        // finds nothing left to do and a second layout is avoided.
        if (refreshScheduled_) {
            refresh();
        }
    });
}

void ContentView::refreshNow() {
    refresh();
}

// Copies what the popover's decisions depend on into one plain value, so PopoverContent::make()
// gets a consistent snapshot and needs neither the state object nor the hotkey manager.
PopoverInputs ContentView::inputs() const {
    const MurlaAppState& s = *state_;
    PopoverInputs inputs;
    inputs.loop = popoverLoop(s.loopState.value().kind());
    inputs.loopErrorMessage = s.loopState.value().message();
    inputs.activeMode = s.activeMode.value();
    inputs.onboardingCompleted = s.onboardingCompletedAt.value().has_value();
    inputs.hasAccessibilityPermission = s.hasAccessibilityPermission.value();
    inputs.isRecording = s.dictationState.value().kind() == DictationLoopState::Kind::recording;
    inputs.hasActiveDictationSession = s.hasActiveDictationSession();
    inputs.hasAppliedRewriteReceipt = s.appliedRewriteReceipt.value().has_value();
    inputs.lastWritingActionKind = s.lastWritingActionKind.value();
    // The app name is filled in only while an undo is pending.
    if (const auto& undo = s.pendingUndo.value()) {
        inputs.pendingUndoAppName = undo->appName;
    }
    inputs.statusMessage = s.statusMessage.value();
    inputs.hasHotkeyRegistrationFailures = !hotkeys_.registrationFailures.value().empty();
    if (const auto& last = s.lastDictationResult.value()) {
        inputs.lastDictationResult = popoverResult(*last);
    }
    // Pending results keep the state's order.
    for (const DictationResult& result : s.pendingDictationResults.value()) {
        inputs.pendingDictationResults.push_back(popoverResult(result));
    }
    inputs.isRetryingLocalDictationPolish = s.isRetryingLocalDictationPolish.value();
    inputs.localDictationPolishRetryJobID = s.localDictationPolishRetryJobID.value();
    return inputs;
}

void ContentView::refresh() {
    // Cleared before any work, so a change made while the rows are being updated can queue another
    // refresh instead of being swallowed.
    refreshScheduled_ = false;
    const PopoverContent previous = content_;
    content_ = PopoverContent::make(inputs());

    modeLabel_->setText(QString::fromStdString(content_.modeLabel));
    // The ids are those makeHeader() hands out: 0 for local, 1 for cloud. Checking a segment from
    // code does not emit clicked, so following a mode set elsewhere does not run chooseMode() and
    // its follow-up work again.
    const int modeId = state_->activeMode.value() == ProcessingMode::local ? 0 : 1;
    if (QAbstractButton* segment = modeGroup_->button(modeId); !segment->isChecked()) {
        segment->setChecked(true);
    }
    modePicker_->setEnabled(content_.modePickerEnabled);

    banner_->setVisible(content_.showsOnboardingBanner);

    // Runs after content_ is replaced and before laidOut_ is set: it reads the new content, and
    // the first pass relies on laidOut_ still being false to build a panel whatever shownPanel_
    // holds.
    updatePanel(previous);

    undoDivider_->setVisible(content_.undoOfferText.has_value());
    undoRow_->setVisible(content_.undoOfferText.has_value());
    // The text becomes empty when there is no offer, so the hidden row does not keep the name from
    // the last one.
    undoText_->setText(QString::fromStdString(content_.undoOfferText.value_or(std::string())));

    status_->setText(QString::fromStdString(state_->statusMessage.value()));
    statusDivider_->setVisible(content_.showsStatus);
    status_->setVisible(content_.showsStatus);

    footerDivider_->setVisible(content_.showsFooter);
    footer_->setVisible(content_.showsFooter);
    laidOut_ = true;
    // The width is fixed, so in effect this fits the height to the rows now visible.
    adjustSize();
}

// Builds the review card with empty inputs; updatePanel() fills them through updateReviewInputs()
// in the same pass. The callbacks hold the review model weakly, so the card neither keeps it alive
// nor calls into one that is gone. With no model given, the lock fails and the buttons do nothing.
QWidget* ContentView::makeReviewPanel() {
    DiffPreviewCallbacks callbacks;
    std::weak_ptr<RewritePreviewPanelModel> review = operations_.review;
    callbacks.onToggleHunk = [review](const DiffHunk& hunk) {
        if (auto model = review.lock()) {
            model->toggleDiffHunk(hunk);
        }
    };
    // Wraps an action on the model as a callback without arguments, so the lock is written once
    // for four buttons. The lambdas passed in must capture nothing, since they are converted to
    // plain function pointers.
    auto forward = [review](void (*action)(RewritePreviewPanelModel&)) {
        return [review, action] {
            if (auto model = review.lock()) {
                action(*model);
            }
        };
    };
    callbacks.onCopy = forward([](RewritePreviewPanelModel& m) { m.copyRewritePreviewText(); });
    callbacks.onApply = forward([](RewritePreviewPanelModel& m) { m.applyPreview(); });
    callbacks.onReject = forward([](RewritePreviewPanelModel& m) { m.rejectPreview(); });
    callbacks.onDone = forward([](RewritePreviewPanelModel& m) { m.dismissPreview(); });
    reviewCard_ = new DiffPreviewView(DiffPreviewInputs{}, std::move(callbacks), panelRow_);
    reviewCard_->setObjectName(QStringLiteral("review"));
    return reviewCard_;
}

// Needs a receipt in the state, because it dereferences it to build the card. Undo starts out
// disabled and gets its real value from updateReceiptInputs() in the same pass. The callbacks hold
// the model weakly, as in makeReviewPanel().
QWidget* ContentView::makeReceiptPanel() {
    std::weak_ptr<RewritePreviewPanelModel> review = operations_.review;
    AppliedRewriteReceiptCallbacks callbacks;
    callbacks.onDone = [review] {
        if (auto model = review.lock()) {
            model->dismissAppliedRewriteReceipt();
        }
    };
    callbacks.onCopy = [review] {
        if (auto model = review.lock()) {
            model->copyRewritePreviewText();
        }
    };
    callbacks.onUndo = [review] {
        if (auto model = review.lock()) {
            model->performAppliedRewriteUndo();
        }
    };
    std::weak_ptr<MurlaAppState> weakState = state_;
    // The card reads time from the state's clock rather than the system's, so both agree on the
    // present moment. If the state is gone, the clock's epoch is returned.
    callbacks.now = [weakState] {
        auto state = weakState.lock();
        return state ? state->clock().now() : std::chrono::system_clock::time_point{};
    };
    receiptCard_ =
        new AppliedRewriteReceiptView({*state_->appliedRewriteReceipt.value(), false, std::nullopt},
                                      std::move(callbacks), panelRow_);
    receiptCard_->setObjectName(QStringLiteral("receipt"));
    return receiptCard_;
}

// Works in two stages. If the kind of panel changed, the old widget is dropped and a new one
// built; then the current values are written into whichever panel is there. Keeping the widget
// while the kind stays the same preserves what the user has in it, such as a text selection or a
// scroll position.
void ContentView::updatePanel(const PopoverContent& previous) {
    const bool present = content_.panel != PopoverPanel::none;
    panelDivider_->setVisible(present);
    panelRow_->setVisible(present);
    if (!laidOut_ || content_.panel != shownPanel_) {
        if (panelWidget_ != nullptr) {
            // Hidden at once because deleteLater() acts only when control is back in the event
            // loop; until then the old panel would show beside the new one.
            panelWidget_->hide();
            panelWidget_->deleteLater();
        }
        // These members point into the panel just scheduled for deletion. They are cleared
        // together, so a member that does not belong to the new panel is null rather than
        // dangling. A new child pointer kept by a panel needs its line here too.
        panelWidget_ = nullptr;
        progressLabel_ = nullptr;
        errorLabel_ = nullptr;
        errorCallout_ = nullptr;
        reviewCard_ = nullptr;
        receiptCard_ = nullptr;
        idleCallout_ = nullptr;
        recordingBlock_ = nullptr;
        recordingMeter_ = nullptr;
        cardsLayout_ = nullptr;
        cardWidgets_.clear();
        shownCards_.clear();
        shownPanel_ = content_.panel;
        switch (content_.panel) {
        // Neither kind has a widget, but they look different: for empty, the row and its divider
        // stay visible as a blank strip, while for none both are hidden.
        case PopoverPanel::none:
        case PopoverPanel::empty:
            break;
        case PopoverPanel::idle:
            panelWidget_ = makeIdlePanel();
            break;
        case PopoverPanel::progress:
            // The text is left blank here and written by the second switch, because it can change
            // while the panel stays. The applying text is constant, so that panel asks for no
            // label back.
            panelWidget_ = makeProgressPanel(QString(), &progressLabel_);
            break;
        case PopoverPanel::applying:
            panelWidget_ = makeProgressPanel(QStringLiteral("Applying..."), nullptr);
            break;
        case PopoverPanel::review:
            panelWidget_ = makeReviewPanel();
            break;
        case PopoverPanel::receipt:
            panelWidget_ = makeReceiptPanel();
            break;
        case PopoverPanel::error:
            panelWidget_ = makeErrorPanel();
            break;
        }
        if (panelWidget_ != nullptr) {
            panelLayout_->addWidget(panelWidget_);
        }
    }

    // Runs on each refresh, including the one that has just built the panel. The pointers used in
    // a case were set when that kind of panel was made.
    switch (content_.panel) {
    case PopoverPanel::idle:
        updateIdlePanel(previous);
        break;
    case PopoverPanel::progress:
        progressLabel_->setText(QString::fromStdString(state_->rewriteProgressMessage()));
        break;
    case PopoverPanel::review:
        updateReviewInputs();
        break;
    case PopoverPanel::receipt:
        updateReceiptInputs();
        break;
    case PopoverPanel::error:
        errorLabel_->setText(QString::fromStdString(content_.errorMessage));
        errorCallout_->setVisible(content_.errorShowsPermissionCallout);
        break;
    case PopoverPanel::none:
    case PopoverPanel::empty:
    case PopoverPanel::applying:
        break;
    }
}

void ContentView::updateIdlePanel(const PopoverContent&) {
    idleCallout_->setVisible(content_.idleShowsPermissionCallout);
    recordingBlock_->setVisible(content_.idleShowsRecording);
    // Levels outside 0 to 1 are cut off before scaling to the meter's range of 0 to 1000: 0.25
    // shows as 250, while 1.3 shows as 1000.
    const float level = std::clamp(state_->recordingLevel.value(), 0.0F, 1.0F);
    recordingMeter_->setValue(static_cast<int>(std::lround(level * 1000)));
    // Recording level changes refresh this panel repeatedly, so the cards are remade only when
    // their content differs. Otherwise each new level would discard a text selection or scroll
    // position in a card. A newly built panel starts with shownCards_ empty, so any cards there
    // are get made.
    if (content_.dictationCards == shownCards_ && cardWidgets_.size() == shownCards_.size()) {
        return;
    }
    for (QWidget* card : cardWidgets_) {
        // Hidden first, as deletion happens later and the old cards would otherwise appear along
        // with their replacements.
        card->hide();
        card->deleteLater();
    }
    cardWidgets_.clear();
    for (const PopoverDictationCard& card : content_.dictationCards) {
        QWidget* widget = makeDictationCard(card, panelWidget_);
        cardsLayout_->addWidget(widget);
        cardWidgets_.push_back(widget);
    }
    shownCards_ = content_.dictationCards;
}

void ContentView::updateReviewInputs() {
    // The floating panel's inputs, with the popover's own Apply check; the popover neither steers
    // nor follows the card's keyboard focus.
    DiffPreviewInputs review = StateRewritePreviewPanelModel::reviewInputs(*state_);
    review.title = content_.reviewTitle;
    // Without a review model there is nothing to carry out an apply, so the button stays disabled.
    review.canApply = operations_.review && operations_.review->canApplyRewritePreview();
    review.requestedFocus = std::nullopt;
    reviewCard_->setInputs(std::move(review));
}

void ContentView::updateReceiptInputs() {
    const auto& receipt = state_->appliedRewriteReceipt.value();
    // The state is read directly here, not through the snapshot, so a missing receipt leaves the
    // card as it is.
    if (!receipt) {
        return;
    }
    // Whether the undo is still possible is asked again on each refresh, so the button follows the
    // model's answer while the same receipt stays on screen.
    receiptCard_->setInputs({*receipt,
                             operations_.review && operations_.review->canUndoAppliedRewrite(),
                             std::nullopt});
}

// Stores the new mode and starts the work that goes with it: a session refresh for cloud, if the
// host supplied one, or a warm-up request for the local rewrite model. Choosing the mode already
// active returns early, so clicking the checked segment does not start that work again.
void ContentView::chooseMode(ProcessingMode mode) {
    if (state_->activeMode.value() == mode) {
        return;
    }
    state_->activeMode.set(mode);
    // The follow-up runs on without the popover and reports through the state.
    if (mode == ProcessingMode::cloud) {
        if (operations_.refreshStoredCloudSessionIfAvailable) {
            spawn(state_->mainThread(), operations_.refreshStoredCloudSessionIfAvailable());
        }
    } else {
        // The task is started through runIfAlive() with the shared state and captures nothing of
        // the view, so it does not depend on the popover staying open.
        spawn(state_->mainThread(), MurlaAppState::runIfAlive(state_, [](MurlaAppState& alive) {
                  return alive.requestLocalRewriteModelWarmup(LocalModelWarmupTrigger::settings);
              }));
    }
}

// Shared by the gear in the header and the Shortcuts button in the footer. The order matters: the
// review is invalidated before settings open, the popover is hidden after they have opened, and
// focus is handled last, when the popover is out of the way.
void ContentView::openSettings() {
    call(operations_.invalidateRewritePreviewForSettings);
    // The window to hide is taken before anything opens: the one this view is shown in.
    std::vector<QWidget*> launcherWindows;
    if (QWidget* host = window(); host->isVisible()) {
        launcherWindows.push_back(host);
    }
    call(operations_.openSettings);
    for (QWidget* launcher : launcherWindows) {
        // Checked again because opening the settings may already have hidden the popover's window.
        if (launcher->isVisible()) {
            launcher->hide();
        }
    }
    call(operations_.focusAfterSettingsOpens);
}

// Opens the setup through the host and remembers that it is showing until the host reports back.
// Without that operation nothing happens, and the flag stays as it was.
void ContentView::showOnboarding() {
    if (!operations_.presentOnboarding) {
        return;
    }
    // Set before the call, because the host may invoke the callback before returning; setting it
    // afterwards would then leave it stuck on true.
    showingOnboarding_ = true;
    std::weak_ptr<bool> alive = alive_;
    operations_.presentOnboarding([this, alive] {
        // The callback can outlive the popover. It touches the view only if the shared flag still
        // exists and is still true, which the destructor ends.
        if (auto living = alive.lock(); living && *living) {
            showingOnboarding_ = false;
        }
    });
}

// Finds the result a card stands for at the moment of the click. Durable cards are looked up in
// the pending list, the others only in the last result. If the job is no longer there, the answer
// is empty and the button does nothing: a card for job A does not copy job B just because B has
// become the last result.
std::optional<DictationResult> ContentView::dictationResult(const std::string& jobID,
                                                            bool durable) const {
    if (durable) {
        for (const DictationResult& result : state_->pendingDictationResults.value()) {
            if (result.jobID == jobID) {
                return result;
            }
        }
        return std::nullopt;
    }
    const auto& last = state_->lastDictationResult.value();
    if (last && last->jobID == jobID) {
        return last;
    }
    return std::nullopt;
}

void ContentView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // The callouts follow the grant as it is now, without asking the user anything.
    state_->refreshAccessibilityPermission();
}

void ContentView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.fillRect(rect(), color(MurlaColor::card));
}

// ---- Rows --------------------------------------------------------------------------------------

QWidget* ContentView::makeHeader() {
    auto* header = new QWidget(this);
    header->setObjectName(QStringLiteral("header"));
    auto* column = new QVBoxLayout(header);
    column->setContentsMargins(0, 0, 0, 0);
    column->setSpacing(12);

    auto* brand = new QHBoxLayout;
    brand->setSpacing(10);
    brand->addWidget(new MurlaMark(34, color(MurlaColor::card), color(MurlaColor::accent), header));
    auto* names = new QVBoxLayout;
    names->setSpacing(3);
    names->addWidget(
        textLabel(QStringLiteral("Murla"), 14, color(MurlaColor::ink), header, QFont::DemiBold));
    auto* modeRow = new QHBoxLayout;
    modeRow->setSpacing(6);
    modeRow->addWidget(new StatusDot(StatusDot::Kind::good, 6, header));
    // Left without text here; refresh() fills it in, as it does with the other labels that depend
    // on the state.
    modeLabel_ = new QLabel(header);
    modeLabel_->setObjectName(QStringLiteral("modeLabel"));
    modeLabel_->setFont(designFont(10.5, QFont::Medium, FontDesign::monospaced));
    setTextColor(modeLabel_, color(MurlaColor::accent));
    modeRow->addWidget(modeLabel_);
    modeRow->addStretch(1);
    names->addLayout(modeRow);
    brand->addLayout(names);
    brand->addStretch(1);
    // These buttons show only a symbol, so the help text serves both as the tooltip and as the
    // name a screen reader speaks.
    auto ghost = [header](const char* symbol, const QString& help, const char* name) {
        auto* button = new MellowButton(MellowButtonKind::ghost, QString(), header);
        button->setObjectName(QString::fromLatin1(name));
        button->setSymbol(symbol);
        button->setToolTip(help);
        button->setAccessibleName(help);
        return button;
    };
    MellowButton* settings = ghost("gearshape", QStringLiteral("Settings"), "settings");
    MellowButton* quit = ghost("power", QStringLiteral("Quit Murla"), "quit");
    connect(settings, &QAbstractButton::clicked, this, [this] { openSettings(); });
    connect(quit, &QAbstractButton::clicked, this, [this] { call(operations_.quit); });
    brand->addWidget(settings);
    brand->addWidget(quit);
    column->addLayout(brand);

    auto* mode = new FilledCard(color(MurlaColor::card2), 9, color(MurlaColor::rule), header);
    mode->setObjectName(QStringLiteral("modeRow"));
    auto* modeLayout = new QHBoxLayout(mode);
    modeLayout->setContentsMargins(10, 8, 10, 8);
    modeLayout->setSpacing(10);
    modeLayout->addWidget(
        textLabel(QStringLiteral("Mode"), 12.5, color(MurlaColor::inkSoft), mode, QFont::Medium));
    modePicker_ = new QWidget(mode);
    modePicker_->setObjectName(QStringLiteral("modePicker"));
    modePicker_->setAccessibleName(QStringLiteral("Processing"));
    // Heard as what it is: a choice of one of two, each segment a radio button of the group.
    markAccessibleGroup(*modePicker_);
    auto* segments = new QHBoxLayout(modePicker_);
    segments->setContentsMargins(0, 0, 0, 0);
    segments->setSpacing(0);
    modeGroup_ = new QButtonGroup(modePicker_);
    modeGroup_->setExclusive(true);
    // The ids follow the order of the loop, and refresh() relies on that: local is 0 and cloud is
    // 1. Changing the order here without changing it there would check the wrong segment.
    int id = 0;
    for (const ProcessingMode value : {ProcessingMode::local, ProcessingMode::cloud}) {
        const QString title = QString::fromStdString(processingModeLabel(value));
        auto* segment = new QPushButton(title, modePicker_);
        segment->setObjectName(QStringLiteral("mode") + title);
        segment->setAccessibleName(title);
        segment->setCheckable(true);
        segment->setAutoExclusive(true);
        segment->setAutoDefault(false);
        segment->setFont(designFont(kCaption + 1.5, QFont::Medium));
        segments->addWidget(segment, 1);
        modeGroup_->addButton(segment, id++);
        // Connected to clicked rather than toggled, so only a user's action changes the mode and
        // not the update refresh() makes to the checked segment.
        connect(segment, &QAbstractButton::clicked, this,
                [this, mode = value] { chooseMode(mode); });
    }
    modeLayout->addWidget(modePicker_, 1);
    column->addWidget(mode);
    return header;
}

QWidget* ContentView::makeBanner() {
    auto* banner = new FilledCard(tintOverCard(kSystemBlue, 0.08), 6, std::nullopt, this);
    banner->setObjectName(QStringLiteral("onboardingBanner"));
    auto* layout = new QHBoxLayout(banner);
    layout->setContentsMargins(8, 8, 8, 8);
    layout->setSpacing(8);
    layout->addWidget(iconLabel("sparkles", kSystemBlue, kIconSide, banner), 0, Qt::AlignTop);
    auto* texts = new QVBoxLayout;
    texts->setSpacing(2);
    texts->addWidget(textLabel(QStringLiteral("Pick your processing track"), kCallout,
                               color(MurlaColor::ink), banner));
    QLabel* detail = textLabel(
        QStringLiteral("Two honest options: cloud (recommended for everyday use) or local "
                       "processing (for sensitive/offline work)."),
        kCaption2, color(MurlaColor::inkSoft), banner);
    // The popover has a fixed width, so this sentence must wrap to fit beside the button.
    detail->setWordWrap(true);
    texts->addWidget(detail);
    layout->addLayout(texts, 1);
    auto* show = new MellowButton(MellowButtonKind::primary, QStringLiteral("Show"), banner);
    show->setObjectName(QStringLiteral("showOnboarding"));
    show->setAccessibleName(QStringLiteral("Show"));
    connect(show, &QAbstractButton::clicked, this, [this] { showOnboarding(); });
    layout->addWidget(show, 0, Qt::AlignVCenter);
    return banner;
}

QWidget* ContentView::makeDivider(const char* name) {
    auto* divider = new Divider(this);
    divider->setObjectName(QString::fromLatin1(name));
    return divider;
}

// Builds the row once with an empty text; refresh() writes the offer and shows or hides the row.
// The two buttons differ in effect: Undo asks the review model to perform it, while the cross only
// drops the offer.
QWidget* ContentView::makeUndoRow() {
    auto* row = new QWidget(this);
    row->setObjectName(QStringLiteral("undoOffer"));
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(kDefaultPadding, 8, kDefaultPadding, 8);
    layout->setSpacing(10);
    layout->addWidget(iconLabel("checkmark.circle.fill", color(MurlaColor::accent), 18, row));
    undoText_ = textLabel(QString(), kCaption, color(MurlaColor::ink), row, QFont::Bold);
    undoText_->setObjectName(QStringLiteral("undoText"));
    layout->addWidget(undoText_, 1);
    QPushButton* undo = borderedButton(QStringLiteral("Undo"), "arrow.uturn.backward", row);
    undo->setObjectName(QStringLiteral("undo"));
    connect(undo, &QAbstractButton::clicked, this, [this] {
        if (operations_.review) {
            operations_.review->performPendingUndo();
        }
    });
    layout->addWidget(undo);
    auto* dismiss = new QToolButton(row);
    dismiss->setObjectName(QStringLiteral("dismissUndo"));
    dismiss->setAutoRaise(true);
    dismiss->setIcon(symbolIcon("xmark", color(MurlaColor::inkSoft), 12));
    dismiss->setToolTip(QStringLiteral("Dismiss"));
    dismiss->setAccessibleName(QStringLiteral("Dismiss"));
    // Clearing the value is enough to remove the row, because pendingUndo is followed and the next
    // refresh hides it.
    connect(dismiss, &QAbstractButton::clicked, this,
            [this] { state_->pendingUndo.set(std::nullopt); });
    layout->addWidget(dismiss);
    return row;
}

// Says that a shortcut could not be registered and leads to the settings. The row is built once
// and shown or hidden by refresh().
QWidget* ContentView::makeFooter() {
    auto* footer = new QWidget(this);
    footer->setObjectName(QStringLiteral("footer"));
    auto* layout = new QHBoxLayout(footer);
    layout->setContentsMargins(kDefaultPadding, 10, kDefaultPadding, 10);
    layout->setSpacing(10);
    layout->addWidget(symbolLabel("exclamationmark.triangle.fill",
                                  QStringLiteral("Shortcut conflict"), kCaption, kSystemOrange,
                                  footer));
    layout->addStretch(1);
    QPushButton* shortcuts = borderedButton(QStringLiteral("Shortcuts"), "keyboard", footer);
    shortcuts->setObjectName(QStringLiteral("shortcuts"));
    connect(shortcuts, &QAbstractButton::clicked, this, [this] { openSettings(); });
    layout->addWidget(shortcuts);
    return footer;
}

// Serves two panels, told apart by the label argument. A caller that passes a place for the label
// gets the progress panel, whose message can be rewritten later; with null it is the applying
// panel, whose message stays as given.
QWidget* ContentView::makeProgressPanel(const QString& text, QLabel** label) {
    auto* panel = new QWidget(panelRow_);
    panel->setObjectName(label != nullptr ? QStringLiteral("progress")
                                          : QStringLiteral("applying"));
    panel->setMinimumHeight(120);
    auto* layout = new QVBoxLayout(panel);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);
    // Together with the stretch at the end this centres the bar and message in the panel's minimum
    // height of 120.
    layout->addStretch(1);
    auto* spinner = new QProgressBar(panel);
    // An equal minimum and maximum of 0 makes Qt show a busy indicator instead of a percentage.
    spinner->setRange(0, 0);
    spinner->setTextVisible(false);
    spinner->setFixedSize(48, 6);
    layout->addWidget(spinner, 0, Qt::AlignHCenter);
    QLabel* message = textLabel(text, kCallout, color(MurlaColor::inkSoft), panel);
    message->setObjectName(QStringLiteral("progressMessage"));
    message->setAlignment(Qt::AlignCenter);
    message->setWordWrap(true);
    layout->addWidget(message);
    layout->addStretch(1);
    if (label != nullptr) {
        *label = message;
    }
    return panel;
}

// Builds the message, the permission callout and Reset. The message is blank and the callout is
// present whatever the error; updatePanel() sets the text and the callout's visibility straight
// afterwards.
QWidget* ContentView::makeErrorPanel() {
    auto* panel = new QWidget(panelRow_);
    panel->setObjectName(QStringLiteral("error"));
    auto* layout = new QVBoxLayout(panel);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);
    layout->addWidget(symbolLabel("exclamationmark.triangle.fill", QString(), kCallout,
                                  kSystemOrange, panel, &errorLabel_));
    errorLabel_->setObjectName(QStringLiteral("errorMessage"));
    errorCallout_ = makePermissionCallout(panel);
    layout->addWidget(errorCallout_);
    QPushButton* reset = borderedButton(QStringLiteral("Reset"), nullptr, panel);
    reset->setObjectName(QStringLiteral("reset"));
    // Reset takes the same path as Reject on the review card, so leaving an error and turning down
    // a proposal end in the same model call.
    connect(reset, &QAbstractButton::clicked, this, [this] {
        if (operations_.review) {
            operations_.review->rejectPreview();
        }
    });
    layout->addWidget(reset, 0, Qt::AlignLeft);
    return panel;
}

// Used by both the idle and the error panel, each of which makes its own copy under its own
// parent. The callout does not hide itself: a new permission value reaches it through the followed
// state, and the panel's update decides whether it shows.
QWidget* ContentView::makePermissionCallout(QWidget* parent) {
    auto* callout = new FilledCard(tintOverCard(kSystemOrange, 0.08), 8, std::nullopt, parent);
    callout->setObjectName(QStringLiteral("permissionCallout"));
    auto* layout = new QVBoxLayout(callout);
    layout->setContentsMargins(10, 10, 10, 10);
    layout->setSpacing(8);
    QLabel* text = textLabel(
        QStringLiteral("Accessibility is needed for selected-text editing and paste simulation."),
        kCaption, color(MurlaColor::inkSoft), callout);
    text->setWordWrap(true);
    layout->addWidget(text);
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(kDefaultSpacing);
    QPushButton* grant = borderedButton(QStringLiteral("Grant"), "lock.shield", callout);
    grant->setObjectName(QStringLiteral("grant"));
    QPushButton* recheck = borderedButton(QStringLiteral("Re-check"), "arrow.clockwise", callout);
    recheck->setObjectName(QStringLiteral("recheck"));
    QPushButton* settings = borderedButton(QStringLiteral("Settings"), "gear", callout);
    settings->setObjectName(QStringLiteral("accessibilitySettings"));
    // The desktop has no prompt to show: Grant checks and opens the accessibility settings.
    connect(grant, &QAbstractButton::clicked, this, [this] {
        state_->refreshAccessibilityPermission();
        state_->openAccessibilitySettings();
    });
    // Only reads the permission again; unlike Grant, it opens nothing.
    connect(recheck, &QAbstractButton::clicked, this,
            [this] { state_->refreshAccessibilityPermission(); });
    connect(settings, &QAbstractButton::clicked, this,
            [this] { state_->openAccessibilitySettings(); });
    buttons->addWidget(grant);
    buttons->addWidget(recheck);
    buttons->addWidget(settings);
    buttons->addStretch(1);
    layout->addLayout(buttons);
    return callout;
}

// Makes the idle panel's three parts: the permission callout, the recording block and an empty
// column for dictation cards. Which of them show, and which cards there are, is left to
// updateIdlePanel(), which runs in the same pass.
QWidget* ContentView::makeIdlePanel() {
    auto* panel = new QWidget(panelRow_);
    panel->setObjectName(QStringLiteral("idle"));
    auto* layout = new QVBoxLayout(panel);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);
    idleCallout_ = makePermissionCallout(panel);
    layout->addWidget(idleCallout_);

    recordingBlock_ = new FilledCard(tintOverCard(kSystemRed, 0.08), 8, std::nullopt, panel);
    recordingBlock_->setObjectName(QStringLiteral("recording"));
    auto* recording = new QVBoxLayout(recordingBlock_);
    recording->setContentsMargins(10, 10, 10, 10);
    recording->setSpacing(8);
    recording->addWidget(symbolLabel("mic.fill", QStringLiteral("Recording"), kCallout, kSystemRed,
                                     recordingBlock_));
    recordingMeter_ = new QProgressBar(recordingBlock_);
    recordingMeter_->setObjectName(QStringLiteral("recordingMeter"));
    recordingMeter_->setAccessibleName(QStringLiteral("Recording level"));
    // The meter takes whole numbers, so the level is shown in thousandths. The maximum must match
    // the factor in updateIdlePanel().
    recordingMeter_->setRange(0, 1000);
    recordingMeter_->setTextVisible(false);
    recordingMeter_->setFixedHeight(6);
    recording->addWidget(recordingMeter_);
    layout->addWidget(recordingBlock_);

    cardsLayout_ = new QVBoxLayout;
    cardsLayout_->setContentsMargins(0, 0, 0, 0);
    cardsLayout_->setSpacing(12);
    layout->addLayout(cardsLayout_);
    return panel;
}

// Builds one card from its content. The card is never updated afterwards: when any card's content
// changes, updateIdlePanel() replaces them all, so the optional lines and buttons can simply be
// left out when they do not apply.
QWidget* ContentView::makeDictationCard(const PopoverDictationCard& card, QWidget* parent) {
    auto* widget = new FilledCard(tintOverCard(kSystemBlue, 0.08), 8, std::nullopt, parent);
    widget->setObjectName(QStringLiteral("dictationCard"));
    // The object name is the same for all cards; this property tells which dictation a card
    // belongs to.
    widget->setProperty("jobID", QString::fromStdString(card.jobID));
    auto* layout = new QVBoxLayout(widget);
    layout->setContentsMargins(10, 10, 10, 10);
    layout->setSpacing(8);

    auto* header = new QHBoxLayout;
    QLabel* title = nullptr;
    header->addWidget(symbolLabel("text.quote", QString::fromStdString(card.title), kCallout,
                                  color(MurlaColor::ink), widget, &title));
    title->setObjectName(QStringLiteral("cardTitle"));
    header->addStretch(1);
    QLabel* route = textLabel(QString::fromStdString(card.routeLabel), kCaption2,
                              color(MurlaColor::inkSoft), widget);
    route->setObjectName(QStringLiteral("route"));
    route->setAccessibleName(QString::fromStdString(card.routeAccessibilityLabel));
    header->addWidget(route);
    layout->addLayout(header);

    auto* scroll = new QScrollArea(widget);
    scroll->setObjectName(QStringLiteral("cardTextArea"));
    scroll->setFrameShape(QFrame::NoFrame);
    scroll->setWidgetResizable(true);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->setMaximumHeight(140);
    // The scroll area and its viewport are made see-through, so the card's tint shows behind the
    // text instead of the light base colour set on the view.
    QPalette clear = scroll->palette();
    clear.setColor(QPalette::Base, Qt::transparent);
    clear.setColor(QPalette::Window, Qt::transparent);
    scroll->setPalette(clear);
    scroll->viewport()->setAutoFillBackground(false);
    QLabel* text =
        textLabel(QString::fromStdString(card.text), kCallout, color(MurlaColor::ink), scroll);
    text->setObjectName(QStringLiteral("cardText"));
    text->setWordWrap(true);
    text->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    text->setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard);
    text->setAutoFillBackground(false);
    scroll->setWidget(text);
    // As tall as the text, up to the cap; past it the text scrolls.
    const int textWidth = kWidth - 2 * kDefaultPadding - 20;
    // The usable width is kWidth less 12 of panel padding and 10 of card margin on either side, 44
    // in all. The 2 added leave a little slack: a text 90 high gets an area of 92, while one 300
    // high gets 140 and scrolls. The width must follow those margins, or the wrapped height would
    // be worked out wrongly.
    scroll->setFixedHeight(std::min(140, text->heightForWidth(textWidth) + 2));
    layout->addWidget(scroll);

    if (card.engineLine) {
        QLabel* engine = textLabel(QString::fromStdString(*card.engineLine), kCaption2,
                                   color(MurlaColor::inkSoft), widget);
        engine->setObjectName(QStringLiteral("engineLine"));
        engine->setWordWrap(true);
        layout->addWidget(engine);
    }
    if (card.polishLine) {
        QLabel* polish = textLabel(QString::fromStdString(*card.polishLine), kCaption2,
                                   color(MurlaColor::inkSoft), widget);
        polish->setObjectName(QStringLiteral("polishLine"));
        polish->setWordWrap(true);
        layout->addWidget(polish);
    }

    // The buttons wrap onto a second line when they do not fit the popover's width.
    auto* buttonRow = new QWidget(widget);
    auto* buttons = new FlowLayout(buttonRow, kDefaultSpacing);
    // Copied for the click handlers, since the card passed in is only a reference and can be gone
    // once the content is replaced. The handlers look the result up again by this id instead of
    // holding the text.
    const std::string jobID = card.jobID;
    const bool durable = card.durablePending;
    QPushButton* copy = borderedButton(QStringLiteral("Copy"), "doc.on.doc", widget);
    copy->setObjectName(QStringLiteral("copy"));
    connect(copy, &QAbstractButton::clicked, this, [this, jobID, durable] {
        if (auto result = dictationResult(jobID, durable)) {
            state_->copyDictationResult(*result);
        }
    });
    buttons->addWidget(copy);
    QPushButton* paste =
        borderedButton(QStringLiteral("Paste"), "arrow.right.doc.on.clipboard", widget);
    paste->setObjectName(QStringLiteral("paste"));
    // Fixed at the time of building; a change in the card's content makes a new card with a new
    // button.
    paste->setEnabled(card.pasteEnabled);
    connect(paste, &QAbstractButton::clicked, this, [this, jobID, durable] {
        if (auto result = dictationResult(jobID, durable)) {
            state_->pasteDictationResult(*result);
        }
    });
    buttons->addWidget(paste);
    if (card.showsRetry) {
        QPushButton* retry = borderedButton(QStringLiteral("Retry processing"), nullptr, widget);
        retry->setObjectName(QStringLiteral("retry"));
        retry->setEnabled(card.retryEnabled);
        // No job id is passed: the retry acts on the last local dictation the state knows, not on
        // a result looked up by this card. It runs as a task through runIfAlive(), so it does not
        // need the popover to stay open.
        connect(retry, &QAbstractButton::clicked, this, [this] {
            spawn(state_->mainThread(), MurlaAppState::runIfAlive(state_, [](MurlaAppState& alive) {
                      return alive.retryLastLocalDictationPolish();
                  }));
        });
        buttons->addWidget(retry);
    }
    if (card.showsDismiss) {
        QPushButton* dismiss = borderedButton(QStringLiteral("Dismiss"), nullptr, widget);
        dismiss->setObjectName(QStringLiteral("dismiss"));
        // Works by id alone, without looking the result up first. When the state's pending list
        // changes, the next refresh takes the card away.
        connect(dismiss, &QAbstractButton::clicked, this,
                [this, jobID] { state_->acknowledgePendingDictationResult(jobID); });
        buttons->addWidget(dismiss);
    }
    layout->addWidget(buttonRow);
    return widget;
}

} // namespace murla::ui
