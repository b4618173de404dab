/*
 * Builds the card shown once a rewrite is applied and keeps it matched to the inputs its owner
 * passes in. The constructor creates the widgets once; setInputs stores new inputs and runs
 * refresh, which sets the sentence, shows either Undo or the expired label, and ends in tick for
 * the countdown text. The countdown is display only: when it runs out nothing here hides Undo,
 * which waits for the owner to send canUndo as false. Focus runs both ways, from requestedFocus to
 * a button and from the application's focus signal back to onFocusChange, with reportedFocus_
 * holding back repeats.
 */
#include "ui/review/AppliedRewriteReceiptView.hpp"

#include "app/review/RewritePreviewFloatingContent.hpp"
#include "ui/design/DesignFont.hpp"
#include "ui/design/EdgeBar.hpp"
#include "ui/design/MellowButtonStyle.hpp"
#include "ui/design/Palette.hpp"
#include "ui/design/SymbolIcon.hpp"

#include <QApplication>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QTimer>
#include <QVBoxLayout>

namespace murla::ui {

// The half-pixel inset keeps the whole one-pixel border inside the widget, since a pen is centred
// on its path. On a widget 300 wide the path runs from 0.5 to 299.5, so the strokes cover 0 to 1
// and 299 to 300 instead of being half clipped.
void paintAccentCard(QWidget& widget) {
    QPainter painter(&widget);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(widget.rect()).adjusted(0.5, 0.5, -0.5, -0.5), 12, 12);
    painter.fillPath(shape, color(MurlaColor::accentSoft));
    painter.setPen(QPen(color(MurlaColor::rule), 1));
    painter.drawPath(shape);
}

// The row belongs to `parent`. `textLabel` may be null; otherwise it receives the sentence label,
// which is a child of the row and must not be used after the row is gone.
QWidget* makeAppliedConfirmationRow(const QString& text, QLabel** textLabel, QWidget* parent) {
    auto* row = new QWidget(parent);
    auto* layout = new QHBoxLayout(row);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->setSpacing(12);
    // The confirmation bar in the desktop's "done" green.
    layout->addWidget(new EdgeBar(systemGreen(), row));
    auto* column = new QVBoxLayout;
    column->setSpacing(5);
    auto* title = new QWidget(row);
    auto* titleLayout = new QHBoxLayout(title);
    titleLayout->setContentsMargins(0, 0, 0, 0);
    titleLayout->setSpacing(6);
    auto* icon = new QLabel(title);
    icon->setPixmap(symbolGlyph("checkmark.circle.fill", color(MurlaColor::accent), 15,
                                row->devicePixelRatioF()));
    auto* heading = new QLabel(QStringLiteral("Change applied"), title);
    heading->setObjectName(QStringLiteral("confirmationTitle"));
    heading->setFont(designFont(13, QFont::DemiBold));
    QPalette accent = heading->palette();
    accent.setColor(QPalette::WindowText, color(MurlaColor::accent));
    heading->setPalette(accent);
    titleLayout->addWidget(icon);
    titleLayout->addWidget(heading);
    titleLayout->addStretch(1);
    column->addWidget(title);
    auto* sentence = new QLabel(text, row);
    sentence->setObjectName(QStringLiteral("confirmationText"));
    sentence->setFont(designFont(12));
    sentence->setWordWrap(true);
    QPalette soft = sentence->palette();
    soft.setColor(QPalette::WindowText, color(MurlaColor::inkSoft));
    sentence->setPalette(soft);
    column->addWidget(sentence);
    // The stretch gives the text column all the width beside the bar, which is the width the
    // sentence wraps at.
    layout->addLayout(column, 1);
    if (textLabel) {
        *textLabel = sentence;
    }
    return row;
}

AppliedRewriteReceiptView::AppliedRewriteReceiptView(AppliedRewriteReceiptInputs inputs,
                                                     AppliedRewriteReceiptCallbacks callbacks,
                                                     QWidget* parent)
    : QWidget(parent), inputs_(std::move(inputs)), callbacks_(std::move(callbacks)) {
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(12, 12, 12, 12);
    stack->setSpacing(14);
    // The sentence starts empty and is filled by refresh through confirmation_.
    stack->addWidget(makeAppliedConfirmationRow(QString(), &confirmation_, this));

    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(10);
    doneButton_ = new MellowButton(MellowButtonKind::outline, QStringLiteral("Done"), this);
    doneButton_->setObjectName(QStringLiteral("done"));
    copyButton_ = new MellowButton(MellowButtonKind::outline, QStringLiteral("Copy"), this);
    copyButton_->setObjectName(QStringLiteral("copy"));
    copyButton_->setSymbol("doc.on.doc");
    undoButton_ = new MellowButton(MellowButtonKind::primary, QString(), this);
    undoButton_->setObjectName(QStringLiteral("undo"));
    undoButton_->setSymbol("arrow.uturn.backward");
    // tick changes only the visible title, so the accessible name stays put while the seconds
    // count down.
    undoButton_->setAccessibleName(QStringLiteral("Undo applied change"));
    // The ten seconds are fixed wording, while the countdown follows the receipt's undoExpiresAt.
    // A change to the length of the undo window has to be made here too.
    undoButton_->setAccessibleDescription(
        QStringLiteral("Available for ten seconds after the change is applied"));
    expired_ = new QLabel(QStringLiteral("Undo expired"), this);
    expired_->setObjectName(QStringLiteral("undoExpired"));
    expired_->setAccessibleName(QStringLiteral("Undo expired"));
    expired_->setFont(designFont(10));
    QPalette soft = expired_->palette();
    soft.setColor(QPalette::WindowText, color(MurlaColor::inkSoft));
    expired_->setPalette(soft);
    buttons->addWidget(doneButton_);
    buttons->addStretch(1);
    buttons->addWidget(copyButton_);
    buttons->addWidget(undoButton_);
    buttons->addWidget(expired_);
    stack->addLayout(buttons);

    // An empty callback makes its button do nothing. The callbacks are read from callbacks_ at the
    // click, not copied into the connections.
    const auto call = [](const std::function<void()>& action) {
        if (action) {
            action();
        }
    };
    connect(doneButton_, &QAbstractButton::clicked, this,
            [this, call] { call(callbacks_.onDone); });
    connect(copyButton_, &QAbstractButton::clicked, this,
            [this, call] { call(callbacks_.onCopy); });
    connect(undoButton_, &QAbstractButton::clicked, this,
            [this, call] { call(callbacks_.onUndo); });

    timer_ = new QTimer(this);
    timer_->setInterval(1000);
    connect(timer_, &QTimer::timeout, this, &AppliedRewriteReceiptView::tick);
    timer_->start();
    focusConnection_ = connect(qApp, &QApplication::focusChanged, this, [this] { focusChanged(); });
    // Comes last because refresh and tick use the widgets made above.
    refresh();
}

// Cut by hand because the connection would otherwise last until the QObject base is destroyed. The
// children go before that, and a focus change they cause would run focusChanged on members that no
// longer exist.
AppliedRewriteReceiptView::~AppliedRewriteReceiptView() {
    disconnect(focusConnection_);
}

void AppliedRewriteReceiptView::setInputs(AppliedRewriteReceiptInputs inputs) {
    if (inputs == inputs_) {
        return;
    }
    // Compared before the move below overwrites the old request.
    const bool focusRequestChanged = inputs.requestedFocus != inputs_.requestedFocus;
    inputs_ = std::move(inputs);
    refresh();
    // Before the first show the request is only stored, and showEvent applies it. An unchanged
    // request is not applied again, so other updates leave the user's focus alone.
    if (focusRequestChanged && shown_) {
        applyRequestedFocus();
    }
}

void AppliedRewriteReceiptView::refresh() {
    confirmation_->setText(QString::fromStdString("The accepted text was applied in " +
                                                  inputs_.receipt.targetAppName + "."));
    undoButton_->setVisible(inputs_.canUndo);
    expired_->setVisible(!inputs_.canUndo);
    // Shows a new expiry at once instead of at the timer's next beat.
    tick();
}

void AppliedRewriteReceiptView::tick() {
    // Without a clock callback the system clock is read, so the countdown works either way.
    const auto now = callbacks_.now ? callbacks_.now() : std::chrono::system_clock::now();
    undoButton_->setText(QString::fromStdString(
        undoCountdownTitle(undoSecondsRemaining(now, inputs_.receipt.undoExpiresAt))));
    // The new title may be wider or narrower than the last, so the layout has to ask for the size
    // again.
    undoButton_->updateGeometry();
    undoButton_->update();
}

QWidget* AppliedRewriteReceiptView::controlFor(const RewritePreviewFocusTarget& target) const {
    switch (target.kind) {
    case RewritePreviewFocusTarget::Kind::done:
        return doneButton_;
    case RewritePreviewFocusTarget::Kind::copy:
        return copyButton_;
    case RewritePreviewFocusTarget::Kind::undo:
        // Once the undo window is closed the button is hidden, so a request for it counts as
        // having no control.
        return inputs_.canUndo ? undoButton_ : nullptr;
    default:
        return nullptr;
    }
}

std::optional<RewritePreviewFocusTarget> AppliedRewriteReceiptView::keyboardFocus() const {
    const QWidget* focused = QApplication::focusWidget();
    if (focused && focused == doneButton_) {
        return RewritePreviewFocusTarget::done();
    }
    if (focused && focused == copyButton_) {
        return RewritePreviewFocusTarget::copy();
    }
    if (focused && focused == undoButton_) {
        return RewritePreviewFocusTarget::undo();
    }
    return std::nullopt;
}

void AppliedRewriteReceiptView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Only the first show applies the request; hiding and showing the view again leaves focus as
    // it is.
    if (!shown_) {
        shown_ = true;
        applyRequestedFocus();
        // Counts the request as already reported, so focusChanged stays quiet if the control
        // receives that focus later, when the window becomes active.
        reportedFocus_ = inputs_.requestedFocus;
    }
}

void AppliedRewriteReceiptView::paintEvent(QPaintEvent*) {
    paintAccentCard(*this);
}

void AppliedRewriteReceiptView::applyRequestedFocus() {
    QWidget* control = inputs_.requestedFocus ? controlFor(*inputs_.requestedFocus) : nullptr;
    // isVisibleTo asks only whether the control is hidden within this view, whatever the state of
    // the window around it.
    if (control && control->isVisibleTo(this)) {
        control->setFocus(Qt::OtherFocusReason);
        return;
    }
    QWidget* focused = QApplication::focusWidget();
    // Focus is cleared only when it lies inside this view; a widget elsewhere keeps it.
    if (focused && isAncestorOf(focused)) {
        focused->clearFocus();
    }
}

void AppliedRewriteReceiptView::focusChanged() {
    // The signal covers the whole application. A move between two widgets outside this view gives
    // no target before and after, and ends at the comparison below.
    const auto focus = keyboardFocus();
    if (focus == reportedFocus_) {
        return;
    }
    // Stored before the callback runs, so a focus change made from within the callback is compared
    // with the new value.
    reportedFocus_ = focus;
    if (callbacks_.onFocusChange) {
        callbacks_.onFocusChange(focus);
    }
}

} // namespace murla::ui
