/*
 * Shows one card at a time inside a rounded panel, between a header that can be hidden and a
 * status line. The constructor builds the frame that stays for the panel's life, then calls
 * refresh(), which setInputs() calls again when the inputs differ. refresh() derives the content
 * from the inputs, replaces the card when its kind has changed, and then pushes the current values
 * into the card. User actions leave through the callbacks, and the panel does not change its own
 * inputs in response. The owner has to pass new inputs to move it to another card.
 */
#include "ui/review/FloatingPreviewView.hpp"

#include "ui/design/DesignFont.hpp"
#include "ui/design/MellowButtonStyle.hpp"
#include "ui/design/MurlaMark.hpp"
#include "ui/design/Palette.hpp"
#include "ui/design/StatusDot.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QProgressBar>
#include <QVBoxLayout>

namespace murla::ui {

namespace {

constexpr double kCaptionPointSize = 10;

// Replaces one colour in a copy of the label's own palette, so its other colours stay as they
// were.
void softText(QLabel* label) {
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color(MurlaColor::inkSoft));
    label->setPalette(palette);
}

// Makes a callback optional: invoking an empty std::function would throw std::bad_function_call.
void call(const std::function<void()>& action) {
    if (action) {
        action();
    }
}

class AccentCard : public QWidget {
public:
    explicit AccentCard(QWidget* parent) : QWidget(parent) {}

protected:
    void paintEvent(QPaintEvent*) override { paintAccentCard(*this); }
};

} // namespace

FloatingPreviewView::FloatingPreviewView(RewritePreviewFloatingInputs inputs,
                                         FloatingPreviewCallbacks callbacks, QWidget* parent)
    : QWidget(parent), inputs_(std::move(inputs)), callbacks_(std::move(callbacks)) {
    // Leaves the corners outside the rounded card painted in paintEvent() see-through instead of
    // filled with a window background.
    setAttribute(Qt::WA_TranslucentBackground);
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(18, 18, 18, 18);
    stack->setSpacing(10);

    header_ = new QWidget(this);
    header_->setObjectName(QStringLiteral("header"));
    auto* headerLayout = new QHBoxLayout(header_);
    headerLayout->setContentsMargins(0, 0, 0, 0);
    headerLayout->setSpacing(10);
    headerLayout->addWidget(
        new MurlaMark(34, color(MurlaColor::card), color(MurlaColor::accent), header_));
    auto* column = new QVBoxLayout;
    column->setSpacing(3);
    auto* name = new QLabel(tr("Murla"), header_);
    name->setFont(designFont(14, QFont::DemiBold));
    QPalette ink = name->palette();
    ink.setColor(QPalette::WindowText, color(MurlaColor::ink));
    name->setPalette(ink);
    column->addWidget(name);
    auto* appRow = new QHBoxLayout;
    appRow->setSpacing(6);
    appRow->addWidget(new StatusDot(StatusDot::Kind::good, 6, header_));
    headerAppName_ = new QLabel(header_);
    headerAppName_->setObjectName(QStringLiteral("headerAppName"));
    headerAppName_->setFont(designFont(10.5, QFont::Medium, FontDesign::monospaced));
    softText(headerAppName_);
    appRow->addWidget(headerAppName_);
    appRow->addStretch(1);
    column->addLayout(appRow);
    headerLayout->addLayout(column, 1);
    auto* close = new MellowButton(MellowButtonKind::ghost, QString(), header_);
    close->setObjectName(QStringLiteral("close"));
    close->setSymbol("xmark");
    // The button has a symbol but no text, so assistive technology needs this name to announce it.
    close->setAccessibleName(QStringLiteral("Close"));
    close->setToolTip(QStringLiteral("Close"));
    connect(close, &QAbstractButton::clicked, this, [this] { call(callbacks_.onClose); });
    headerLayout->addWidget(close);
    stack->addWidget(header_);

    contentLayout_ = new QVBoxLayout;
    contentLayout_->setContentsMargins(0, 0, 0, 0);
    stack->addLayout(contentLayout_);

    status_ = new QLabel(this);
    status_->setObjectName(QStringLiteral("status"));
    // Without this, QLabel guesses the format, and a message that looks like HTML would be
    // rendered as markup.
    status_->setTextFormat(Qt::PlainText);
    status_->setWordWrap(true);
    // The font has to be set before the height limit below, which is computed from the label's
    // font metrics.
    status_->setFont(designFont(kCaptionPointSize));
    softText(status_);
    // Two lines at most: the rest is cut off.
    status_->setMaximumHeight(2 * status_->fontMetrics().lineSpacing());
    status_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    stack->addWidget(status_);
    stack->addStretch(1);

    // Must come last: refresh() uses the header, the status label and the content layout, and
    // expects the stretch to be the final item of the stack. If the first content is empty,
    // onEmpty fires from here, before the constructor has returned.
    refresh();
}

void FloatingPreviewView::setInputs(RewritePreviewFloatingInputs inputs) {
    // Equal inputs stop here, so repeating an empty state does not call onEmpty again.
    if (inputs == inputs_ && built_) {
        return;
    }
    inputs_ = std::move(inputs);
    refresh();
}

void FloatingPreviewView::refresh() {
    using Kind = RewritePreviewFloatingContent::Kind;
    // Saved before content_ is overwritten, because the comparison below decides between a new
    // card and an update in place.
    const auto previous = content_.kind;
    content_ = RewritePreviewFloatingContent::make(inputs_);
    header_->setVisible(content_.showsHeader);
    headerAppName_->setText(QString::fromStdString(content_.headerAppName));
    status_->setText(QString::fromStdString(inputs_.statusMessage));
    status_->setVisible(content_.showsStatus);

    // An unchanged kind keeps the existing widget, and with it the state it holds, such as
    // keyboard focus in a review. built_ covers the first call, when the initial kind of content_
    // may happen to equal the computed one and no widget exists yet.
    if (!built_ || previous != content_.kind) {
        built_ = true;
        // Deleting the widget also takes it out of the layout and destroys its children. The
        // pointers cleared below refer to this widget or to labels and buttons inside it, so they
        // must not outlive it.
        delete contentWidget_;
        contentWidget_ = nullptr;
        reviewCard_ = nullptr;
        receiptCard_ = nullptr;
        summaryText_ = nullptr;
        summaryCopy_ = nullptr;
        switch (content_.kind) {
        case Kind::receipt: {
            // The callbacks are copied from callbacks_, which stays intact for later rebuilds; the
            // move below empties just this local copy. Focus changes go to the review's callback,
            // and the requested focus comes from the review inputs, so both cards share one focus
            // channel.
            AppliedRewriteReceiptCallbacks receipt{
                callbacks_.onReceiptDone, callbacks_.onReceiptCopy, callbacks_.onReceiptUndo,
                callbacks_.review.onFocusChange, callbacks_.now};
            // The receipt is dereferenced without a check here and in the update below, so the
            // receipt kind must be chosen only when the inputs hold one.
            receiptCard_ = new AppliedRewriteReceiptView({*inputs_.appliedRewriteReceipt,
                                                          inputs_.canUndoAppliedRewrite,
                                                          inputs_.review.requestedFocus},
                                                         std::move(receipt), this);
            receiptCard_->setObjectName(QStringLiteral("receipt"));
            contentWidget_ = receiptCard_;
            break;
        }
        case Kind::appliedSummary:
            contentWidget_ = makeAppliedSummary();
            break;
        case Kind::review:
            reviewCard_ = new DiffPreviewView(inputs_.review, callbacks_.review, this);
            reviewCard_->setObjectName(QStringLiteral("review"));
            contentWidget_ = reviewCard_;
            break;
        case Kind::applying:
            contentWidget_ = makeApplyingCard();
            break;
        case Kind::empty:
            break;
        }
        if (contentWidget_) {
            contentLayout_->addWidget(contentWidget_);
        }
        // A review takes the panel's height, so that its buttons (and the status line under
        // them) sit at the bottom rather than above an empty band; the other cards keep their
        // own height at the top.
        const bool fills = content_.kind == Kind::review;
        // The stack holds header, content, status and the trailing stretch, so count() - 1 is
        // index 3. A review gives factors of 1 to the content and 0 to that stretch; other kinds
        // swap them. An item added after the stretch would break this index.
        auto* stack = static_cast<QVBoxLayout*>(layout());
        stack->setStretchFactor(contentLayout_, fills ? 1 : 0);
        stack->setStretch(stack->count() - 1, fills ? 0 : 1);
    }

    // Runs after a rebuild as well as for an unchanged kind. The applied summary depends on that,
    // since it is built with an empty text and gets its wording and the state of its copy button
    // here.
    switch (content_.kind) {
    case Kind::receipt:
        receiptCard_->setInputs({*inputs_.appliedRewriteReceipt, inputs_.canUndoAppliedRewrite,
                                 inputs_.review.requestedFocus});
        break;
    case Kind::appliedSummary:
        summaryText_->setText(QString::fromStdString(content_.confirmationText));
        summaryCopy_->setEnabled(content_.summaryCopyEnabled);
        break;
    case Kind::review:
        reviewCard_->setInputs(inputs_.review);
        break;
    case Kind::applying:
        break;
    case Kind::empty:
        call(callbacks_.onEmpty);
        break;
    }
}

QWidget* FloatingPreviewView::makeAppliedSummary() {
    auto* card = new AccentCard(this);
    card->setObjectName(QStringLiteral("appliedSummary"));
    auto* layout = new QVBoxLayout(card);
    layout->setContentsMargins(12, 12, 12, 12);
    layout->setSpacing(14);
    // The row hands its text label back through summaryText_, which refresh() then fills; the
    // empty string is a placeholder until then.
    layout->addWidget(makeAppliedConfirmationRow(QString(), &summaryText_, card));
    auto* buttons = new QHBoxLayout;
    buttons->setSpacing(10);
    auto* done = new MellowButton(MellowButtonKind::outline, QStringLiteral("Done"), card);
    done->setObjectName(QStringLiteral("summaryDone"));
    summaryCopy_ = new MellowButton(MellowButtonKind::outline, QStringLiteral("Copy"), card);
    summaryCopy_->setObjectName(QStringLiteral("summaryCopy"));
    summaryCopy_->setSymbol("doc.on.doc");
    auto* undo = new MellowButton(MellowButtonKind::primary, QStringLiteral("Undo"), card);
    undo->setObjectName(QStringLiteral("summaryUndo"));
    undo->setSymbol("arrow.uturn.backward");
    connect(done, &QAbstractButton::clicked, this, [this] { call(callbacks_.onSummaryDone); });
    connect(summaryCopy_, &QAbstractButton::clicked, this,
            [this] { call(callbacks_.onSummaryCopy); });
    connect(undo, &QAbstractButton::clicked, this, [this] { call(callbacks_.onSummaryUndo); });
    buttons->addWidget(done);
    buttons->addStretch(1);
    buttons->addWidget(summaryCopy_);
    buttons->addWidget(undo);
    layout->addLayout(buttons);
    return card;
}

QWidget* FloatingPreviewView::makeApplyingCard() {
    auto* card = new AccentCard(this);
    card->setObjectName(QStringLiteral("applying"));
    card->setAccessibleName(QStringLiteral("Applying change"));
    card->setAccessibleDescription(QStringLiteral("Verifying the original selection"));
    auto* layout = new QHBoxLayout(card);
    layout->setContentsMargins(12, 12, 12, 12);
    layout->setSpacing(12);
    auto* progress = new QProgressBar(card);
    // Equal minimum and maximum put the bar in Qt's busy mode, which shows activity without a
    // percentage.
    progress->setRange(0, 0);
    progress->setTextVisible(false);
    progress->setFixedSize(48, 6);
    QPalette accent = progress->palette();
    accent.setColor(QPalette::Highlight, color(MurlaColor::accent));
    progress->setPalette(accent);
    layout->addWidget(progress);
    auto* column = new QVBoxLayout;
    column->setSpacing(4);
    auto* title = new QLabel(QStringLiteral("Applying change"), card);
    title->setFont(designFont(13, QFont::DemiBold));
    auto* detail = new QLabel(
        QStringLiteral("Verifying the original selection before changing the target app."), card);
    detail->setFont(designFont(12));
    detail->setWordWrap(true);
    softText(detail);
    column->addWidget(title);
    column->addWidget(detail);
    layout->addLayout(column, 1);
    return card;
}

void FloatingPreviewView::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath card;
    // The 1-wide outline is centred on its path, so a half-pixel inset keeps it inside the widget:
    // at a width of 300 the path runs from 0.5 to 299.5 and the stroke covers 0 to 300. Without
    // it, half of the line would be clipped at the edges.
    card.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 18, 18);
    painter.fillPath(card, color(MurlaColor::card));
    painter.setPen(QPen(color(MurlaColor::rule), 1));
    painter.drawPath(card);
}

} // namespace murla::ui
