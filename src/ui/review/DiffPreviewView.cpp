/*
 * Shows a proposed rewrite for review and passes the user's decisions to the callbacks without
 * changing the proposal itself. buildFrame makes the fixed frame once; after that setInputs stores
 * new inputs and refresh derives card_ from them, from which the update methods fill the header,
 * badges, text, change chips and buttons. Badges, text widgets and chips are rebuilt only when
 * their kind or identity changes, so toggling a change keeps the widgets and the focus on them. A
 * toggle goes out through onToggleHunk and shows here only when the owner sends new inputs. Focus
 * is requested through the inputs and reported back through onFocusChange.
 */
#include "ui/review/DiffPreviewView.hpp"

#include "ui/design/DesignFont.hpp"
#include "ui/design/EdgeBar.hpp"
#include "ui/design/MellowButtonStyle.hpp"
#include "ui/design/Palette.hpp"
#include "ui/design/SymbolIcon.hpp"
#include "ui/review/InlineDiffTextView.hpp"

#include <QAbstractButton>
#include <QApplication>
#include <QFontMetricsF>
#include <QFrame>
#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QScrollBar>
#include <QToolButton>
#include <QVBoxLayout>

#include <cmath>

namespace murla::ui {

namespace {

constexpr double kCaptionPointSize = 10.5;

QString qs(const std::string& text) {
    return QString::fromStdString(text);
}

// The accent tile before the headline, with the result's symbol on it.
class IconTile : public QWidget {
public:
    explicit IconTile(QWidget* parent) : QWidget(parent) { setFixedSize(27, 27); }
    void setSymbol(const std::string& symbol) {
        symbol_ = symbol;
        update();
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath tile;
        tile.addRoundedRect(QRectF(rect()), 7, 7);
        painter.fillPath(tile, color(MurlaColor::accent, 0.12));
        const int side = 15;
        const QPixmap glyph =
            symbolGlyph(symbol_, color(MurlaColor::accent), side, devicePixelRatioF());
        // Centres the glyph: with a tile of 27 and a glyph of 15 it starts 6 in from the left and
        // the top.
        painter.drawPixmap(QPointF((width() - side) / 2.0, (height() - side) / 2.0), glyph);
    }

private:
    std::string symbol_;
};

// A context badge: symbol and text on a pale capsule, cut in the middle when short of room.
class BadgeChip : public QWidget {
public:
    BadgeChip(const RewritePreviewBadge& badge, QWidget* parent)
        : QWidget(parent), text_(qs(badge.displayText())), symbol_(badge.systemImage) {
        setObjectName(qs("badge-" + badge.id));
        setFont(designFont(kCaptionPointSize, QFont::Medium, FontDesign::monospaced));
        // The painted text may be cut, so the tooltip and the accessible name carry it whole.
        setToolTip(text_);
        setAccessibleName(text_);
        // Maximum lets a crowded row squeeze the badge below its hint but never stretch it.
        setSizePolicy(QSizePolicy::Maximum, QSizePolicy::Fixed);
    }
    const QString& text() const { return text_; }
    QSize sizeHint() const override {
        const QFontMetricsF metrics(font());
        // The 16 is 8 of padding at each end and the 4 is the gap after the symbol. A text 60 wide
        // asks for 60 + 11 + 4 + 16 = 91; paintEvent then starts it at 23 and has 91 - 23 - 8 = 60
        // left, so nothing is cut at this width. These numbers and those in paintEvent must change
        // together.
        return {static_cast<int>(std::ceil(metrics.horizontalAdvance(text_) + kSymbol + 4 + 16)),
                static_cast<int>(std::ceil(metrics.height() + 8))};
    }
    // The narrowest badge is 11 + 16 + 24 = 51 wide, which leaves 20 for the shortened text once
    // paintEvent has taken its margins and gap.
    QSize minimumSizeHint() const override { return {kSymbol + 16 + 24, sizeHint().height()}; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QRectF bounds(rect());
        QPainterPath capsule;
        capsule.addRoundedRect(bounds, bounds.height() / 2, bounds.height() / 2);
        painter.fillPath(capsule, color(MurlaColor::bg2));
        const QColor ink = color(MurlaColor::inkSoft);
        painter.drawPixmap(QPointF(8, (bounds.height() - kSymbol) / 2),
                           symbolGlyph(symbol_, ink, kSymbol, devicePixelRatioF()));
        const double textLeft = 8 + kSymbol + 4;
        const QFontMetricsF metrics(font());
        const QString shown =
            metrics.elidedText(text_, Qt::ElideMiddle, bounds.width() - textLeft - 8);
        painter.setPen(ink);
        painter.drawText(QRectF(textLeft, 0, bounds.width() - textLeft - 8, bounds.height()),
                         Qt::AlignVCenter | Qt::AlignLeft, shown);
    }

private:
    static constexpr int kSymbol = 11;
    QString text_;
    std::string symbol_;
};

// One toggle of the change strip: its number and a check (accepted) or a turn-back arrow
// (rejected) on a capsule.
class ChangeChip : public QAbstractButton {
public:
    explicit ChangeChip(QWidget* parent) : QAbstractButton(parent) {
        setFont(designFont(11, QFont::Medium, FontDesign::monospaced));
        // StrongFocus lets Tab and a click both focus a chip, which keyboardFocus then reports as
        // that hunk.
        setFocusPolicy(Qt::StrongFocus);
        setCursor(Qt::PointingHandCursor);
        setSizePolicy(QSizePolicy::Fixed, QSizePolicy::Fixed);
    }
    // Runs for each chip on every refresh, so it must set everything that depends on the chip's
    // state; the button itself is reused.
    void setChip(const DiffPreviewChip& chip) {
        rejected_ = chip.rejected;
        symbol_ = chip.systemImage;
        setText(QString::number(chip.position));
        setToolTip(qs(chip.toolTip));
        setAccessibleName(qs(chip.accessibility.label()));
        // Qt widgets have no accessible value of their own: the description carries the before
        // and after sentences, then the hint.
        setAccessibleDescription(qs(chip.accessibility.value() + " " + chip.accessibility.hint()));
        updateGeometry();
        update();
    }
    bool rejected() const { return rejected_; }
    QSize sizeHint() const override {
        const QFontMetricsF metrics(font());
        // The 14 is 7 of padding at each end and the 3 is the gap before the symbol. A number 7
        // wide gives 7 + 10 + 3 + 14 = 34.
        return {static_cast<int>(std::ceil(metrics.horizontalAdvance(text()) + kSymbol + 3 + 14)),
                static_cast<int>(std::ceil(std::max<double>(metrics.height(), kSymbol) + 8))};
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const QRectF bounds(rect());
        QPainterPath capsule;
        capsule.addRoundedRect(bounds, bounds.height() / 2, bounds.height() / 2);
        painter.fillPath(capsule, color(rejected_ ? MurlaColor::bg2 : MurlaColor::accentSoft));
        if (hasFocus()) {
            painter.setPen(QPen(color(MurlaColor::accent), 1.5));
            // The inset is half the pen's width of 1.5, which keeps the focus ring inside the
            // chip; the radius shrinks by the same amount to follow the capsule.
            painter.drawRoundedRect(bounds.adjusted(0.75, 0.75, -0.75, -0.75),
                                    bounds.height() / 2 - 0.75, bounds.height() / 2 - 0.75);
        }
        const QColor ink = color(rejected_ ? MurlaColor::inkSoft : MurlaColor::accent2);
        const QFontMetricsF metrics(font());
        const double contentWidth = metrics.horizontalAdvance(text()) + 3 + kSymbol;
        // Number, gap and symbol are centred as one block. For a chip 34 wide and a number 7 wide
        // the block is 20, so the number starts at 7 and the symbol at 7 + 20 - 10 = 17.
        const double left = (bounds.width() - contentWidth) / 2;
        painter.setPen(ink);
        painter.drawText(QRectF(left, 0, contentWidth, bounds.height()),
                         Qt::AlignVCenter | Qt::AlignLeft, text());
        painter.drawPixmap(QPointF(left + contentWidth - kSymbol, (bounds.height() - kSymbol) / 2),
                           symbolGlyph(symbol_, ink, kSymbol, devicePixelRatioF()));
    }

private:
    static constexpr int kSymbol = 10;
    bool rejected_ = false;
    std::string symbol_;
};

// A pale rounded panel holding one side of the comparison.
class SectionPanel : public QWidget {
public:
    explicit SectionPanel(QWidget* parent) : QWidget(parent) {}

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath shape;
        shape.addRoundedRect(QRectF(rect()), 9, 9);
        painter.fillPath(shape, color(MurlaColor::bg2));
    }
};

// A scroll area that asks to be as tall as its content up to a cap, and takes whatever height its
// host has to spare beyond that: a panel sized for the text shows more of it rather than an empty
// band under it.
class CappedScrollArea : public QScrollArea {
public:
    // Transparent and frameless, so the card behind shows through. Text wraps to the area's width,
    // so there is no horizontal scroll bar.
    explicit CappedScrollArea(QWidget* parent) : QScrollArea(parent) {
        setWidgetResizable(true);
        setFrameShape(QFrame::NoFrame);
        setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
        setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
        viewport()->setAutoFillBackground(false);
        setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Expanding);
    }
    void setCap(int cap) {
        cap_ = cap;
        updateGeometry();
    }
    bool hasHeightForWidth() const override { return true; }
    // With a cap of 176, content that needs 120 asks for 120, while content that needs 400 asks
    // for 176 and scrolls. Without content the area asks for no height.
    int heightForWidth(int width) const override {
        const QWidget* content = widget();
        if (!content) {
            return 0;
        }
        const int wanted = content->hasHeightForWidth() ? content->heightForWidth(width)
                                                        : content->sizeHint().height();
        return std::min(cap_, wanted);
    }
    QSize sizeHint() const override {
        // Before the first layout there is no width to measure the wrapped text at, so 600 is
        // used.
        const int width = this->width() > 0 ? this->width() : 600;
        return {width, heightForWidth(width)};
    }
    // A zero minimum lets a small host shrink the text area and leave the rest to scrolling,
    // instead of the text forcing the window to grow.
    QSize minimumSizeHint() const override { return {0, 0}; }

private:
    // Applies only until updateContent sets the card's own limit.
    int cap_ = 176;
};

QLabel* revisedTextLabel(const QString& text, QWidget* parent) {
    auto* label = new QLabel(text, parent);
    label->setObjectName(QStringLiteral("revisedText"));
    label->setFont(designFont(18));
    label->setWordWrap(true);
    // The rewrite may contain characters that look like markup; plain text shows them as written
    // instead of letting the label interpret them.
    label->setTextFormat(Qt::PlainText);
    label->setTextInteractionFlags(Qt::TextSelectableByMouse);
    label->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color(MurlaColor::ink));
    label->setPalette(palette);
    return label;
}

void setTextColor(QWidget* widget, MurlaColor name) {
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, color(name));
    widget->setPalette(palette);
}

} // namespace

// buildFrame must come first because refresh writes into its widgets. The focus signal is
// connected last, so nothing is reported while the card is being built.
DiffPreviewView::DiffPreviewView(DiffPreviewInputs inputs, DiffPreviewCallbacks callbacks,
                                 QWidget* parent)
    : QWidget(parent), inputs_(std::move(inputs)), callbacks_(std::move(callbacks)) {
    buildFrame();
    refresh();
    focusConnection_ = connect(qApp, &QApplication::focusChanged, this,
                               [this](QWidget*, QWidget* now) { focusChanged(now); });
}

DiffPreviewView::~DiffPreviewView() {
    // Destroying the children moves focus; that is no change the caller should hear of.
    disconnect(focusConnection_);
}

// The icon tile, the headline with its summary and badges, and the close button.
QLayout* DiffPreviewView::makeHeader() {
    auto* header = new QHBoxLayout;
    header->setSpacing(10);
    header->setAlignment(Qt::AlignTop);
    iconTile_ = new IconTile(this);
    header->addWidget(iconTile_, 0, Qt::AlignTop);
    auto* column = new QVBoxLayout;
    column->setSpacing(3);
    auto* titleRow = new QHBoxLayout;
    titleRow->setSpacing(8);
    headline_ = new QLabel(this);
    headline_->setObjectName(QStringLiteral("headline"));
    headline_->setFont(designFont(15, QFont::DemiBold));
    setTextColor(headline_, MurlaColor::ink);
    summary_ = new QLabel(this);
    summary_->setObjectName(QStringLiteral("summary"));
    summary_->setFont(designFont(kCaptionPointSize, QFont::Medium, FontDesign::monospaced));
    setTextColor(summary_, MurlaColor::inkSoft);
    // Both labels are aligned to the bottom, so the smaller summary sits level with the foot of
    // the headline.
    titleRow->addWidget(headline_, 0, Qt::AlignBottom);
    titleRow->addWidget(summary_, 0, Qt::AlignBottom);
    titleRow->addStretch(1);
    column->addLayout(titleRow);
    badgeRow_ = new QWidget(this);
    badgeRow_->setObjectName(QStringLiteral("badgeRow"));
    badgeLayout_ = new QHBoxLayout(badgeRow_);
    badgeLayout_->setContentsMargins(0, 0, 0, 0);
    badgeLayout_->setSpacing(6);
    column->addWidget(badgeRow_);
    header->addLayout(column, 1);
    closeButton_ = new QToolButton(this);
    closeButton_->setObjectName(QStringLiteral("close"));
    closeButton_->setAutoRaise(true);
    closeButton_->setIcon(symbolIcon("xmark", color(MurlaColor::inkSoft), 14));
    closeButton_->setAccessibleName(QStringLiteral("Close preview"));
    closeButton_->setToolTip(QStringLiteral("Close preview"));
    // Escape and Done close the review from the keyboard; the button is for the pointer.
    closeButton_->setFocusPolicy(Qt::NoFocus);
    // Calls onDone even when there are suggested changes, unlike the dismiss button, which then
    // calls onReject.
    connect(closeButton_, &QToolButton::clicked, this, [this] {
        if (callbacks_.onDone) {
            callbacks_.onDone();
        }
    });
    header->addWidget(closeButton_, 0, Qt::AlignTop);
    return header;
}

// Reject (or Done), Copy and Apply.
QLayout* DiffPreviewView::makeActionBar() {
    auto* actions = new QHBoxLayout;
    actions->setSpacing(10);
    dismissButton_ = new MellowButton(MellowButtonKind::ghost, QStringLiteral("Reject"), this);
    dismissButton_->setObjectName(QStringLiteral("dismiss"));
    connect(dismissButton_, &QAbstractButton::clicked, this, [this] {
        // One button serves two meanings, chosen at the click from the current card: Reject while
        // there are suggested changes, Done when there are none. controlFor makes the same choice
        // and has to agree with this.
        const auto& action = card_.hasSuggestedChanges ? callbacks_.onReject : callbacks_.onDone;
        if (action) {
            action();
        }
    });
    copyButton_ = new MellowButton(MellowButtonKind::outline, QStringLiteral("Copy"), this);
    copyButton_->setObjectName(QStringLiteral("copy"));
    copyButton_->setSymbol("doc.on.doc");
    connect(copyButton_, &QAbstractButton::clicked, this, [this] {
        if (callbacks_.onCopy) {
            callbacks_.onCopy();
        }
    });
    // The title is left empty here; updateActions sets it from the card.
    applyButton_ = new MellowButton(MellowButtonKind::primary, QString(), this);
    applyButton_->setObjectName(QStringLiteral("apply"));
    applyButton_->setSymbol("checkmark");
    connect(applyButton_, &QAbstractButton::clicked, this, [this] {
        if (callbacks_.onApply) {
            callbacks_.onApply();
        }
    });
    actions->addWidget(dismissButton_);
    actions->addStretch(1);
    actions->addWidget(copyButton_);
    actions->addWidget(applyButton_);
    return actions;
}

// Lays out, from top to bottom, the header, the text, the change strip, a divider and the actions.
// It runs once, from the constructor, and leaves the parts that depend on the inputs empty for
// refresh.
void DiffPreviewView::buildFrame() {
    auto* stack = new QVBoxLayout(this);
    stack->setContentsMargins(0, 0, 0, 0);
    stack->setSpacing(12);

    stack->addLayout(makeHeader());

    // Content.
    auto* area = new CappedScrollArea(this);
    area->setObjectName(QStringLiteral("content"));
    // updateContent casts this back to CappedScrollArea, so the member must not be given any other
    // kind of scroll area.
    contentArea_ = area;
    // The height the card's host has beyond what it asks for goes to the text, so the change
    // strip and the actions stay together at the foot.
    stack->addWidget(contentArea_, 1);

    // Change strip.
    changeStrip_ = new QScrollArea(this);
    changeStrip_->setObjectName(QStringLiteral("changeStrip"));
    changeStrip_->setFrameShape(QFrame::NoFrame);
    changeStrip_->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    changeStrip_->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    // At this height a scroll bar would take the room the chips need, so both are switched off
    // above.
    changeStrip_->setFixedHeight(26);
    changeStrip_->setWidgetResizable(true);
    changeStrip_->viewport()->setAutoFillBackground(false);
    auto* strip = new QWidget;
    chipLayout_ = new QHBoxLayout(strip);
    chipLayout_->setContentsMargins(0, 0, 0, 0);
    chipLayout_->setSpacing(6);
    auto* changesLabel = new QLabel(QStringLiteral("Changes"), strip);
    changesLabel->setFont(designFont(10, QFont::Medium, FontDesign::monospaced));
    changesLabel->setContentsMargins(0, 0, 3, 0);
    setTextColor(changesLabel, MurlaColor::inkSoft);
    chipLayout_->addWidget(changesLabel);
    // This stretch must stay the last item: updateChips finds its place by counting and inserts
    // the chips in front of it.
    chipLayout_->addStretch(1);
    // The strip was made without a parent; from here the scroll area owns it.
    changeStrip_->setWidget(strip);
    // Has to follow setWidget, which turns the background fill on.
    strip->setAutoFillBackground(false);
    stack->addWidget(changeStrip_);

    // Divider.
    auto* divider = new QFrame(this);
    divider->setFixedHeight(1);
    divider->setAutoFillBackground(true);
    QPalette rule = divider->palette();
    rule.setColor(QPalette::Window, color(MurlaColor::rule));
    divider->setPalette(rule);
    stack->addWidget(divider);

    stack->addLayout(makeActionBar());
}

void DiffPreviewView::setInputs(DiffPreviewInputs inputs) {
    // Equal inputs change nothing, so an owner may send the same state repeatedly at no cost to
    // the widgets.
    if (inputs == inputs_) {
        return;
    }
    // Read before the move, while the old request is still there to compare with.
    const bool focusRequestChanged = inputs.requestedFocus != inputs_.requestedFocus;
    inputs_ = std::move(inputs);
    refresh();
    // Comes after refresh because the requested control may be a chip that refresh has only just
    // made. An unchanged request is not repeated, so an update does not pull focus back from where
    // the user moved it, and before the first show the request waits for showEvent.
    if (focusRequestChanged && shown_) {
        applyRequestedFocus();
    }
}

void DiffPreviewView::refresh() {
    // Must come first, since the updates below read card_. The button handlers and controlFor read
    // it later too, so it stays the one derived state between refreshes.
    card_ = DiffPreviewCard::make(inputs_);
    updateHeader();
    updateBadges();
    updateContent();
    updateChips();
    updateActions();
}

void DiffPreviewView::updateHeader() {
    static_cast<IconTile*>(iconTile_)->setSymbol(card_.headerSystemImage);
    headline_->setText(qs(card_.headline));
    summary_->setText(qs(card_.summary));
}

void DiffPreviewView::updateBadges() {
    // The count check matters on the first call with no badges: both lists are empty and equal,
    // yet the row must still be hidden. That pass adds the stretch, so the count is 1 afterwards
    // and later calls can stop here.
    if (card_.shownBadges == shownBadges_ && badgeLayout_->count() > 0) {
        return;
    }
    shownBadges_ = card_.shownBadges;
    // takeAt only hands the item over, so the widget and the item are both deleted here. The
    // stretch has no widget, and deleting null does nothing.
    while (QLayoutItem* item = badgeLayout_->takeAt(0)) {
        delete item->widget();
        delete item;
    }
    for (const auto& badge : shownBadges_) {
        badgeLayout_->addWidget(new BadgeChip(badge, badgeRow_));
    }
    badgeLayout_->addStretch(1);
    badgeRow_->setVisible(!shownBadges_.empty());
}

// Works in two steps: it builds new widgets only when the kind of display changes, then writes the
// current text or hunks into whichever widgets are there. Toggling a change therefore reaches the
// second step alone.
void DiffPreviewView::updateContent() {
    ContentKind kind = ContentKind::plain;
    // Without suggested changes the display style is ignored and the revised text is shown plain.
    if (card_.hasSuggestedChanges) {
        switch (inputs_.displayStyle) {
        case DiffPreviewDisplayStyle::inlineDiff:
            kind = ContentKind::inlined;
            break;
        case DiffPreviewDisplayStyle::comparison:
            kind = ContentKind::comparison;
            break;
        case DiffPreviewDisplayStyle::replacement:
            kind = ContentKind::replacement;
            break;
        }
    }
    auto* area = static_cast<CappedScrollArea*>(contentArea_);
    area->setCap(static_cast<int>(card_.contentMaxHeight));

    const auto diffInputs = [&](InlineRewriteDiffRepresentation representation) {
        return InlineDiffTextInputs{inputs_.hunks, inputs_.rejectedHunkIDs, card_.focusedHunkID,
                                    representation};
    };

    if (kind != contentKind_) {
        contentKind_ = kind;
        // These pointers lead into the old content, which setWidget deletes further down, so they
        // are dropped before the new content is built.
        diffViews_.clear();
        revisedLabel_ = nullptr;
        auto* content = new QWidget;
        content->setAutoFillBackground(false);
        auto* layout = new QVBoxLayout(content);
        // Room on the trailing edge for the scroll indicator.
        layout->setContentsMargins(0, 0, 4, 0);
        layout->setSpacing(14);
        const auto makeDiffView = [&](QWidget* parent, const char* hint) {
            auto* view = new InlineDiffTextView(parent);
            view->setAccessibleDescription(QString::fromUtf8(hint));
            view->setOnToggleHunk([this](const DiffHunk& hunk) {
                if (callbacks_.onToggleHunk) {
                    callbacks_.onToggleHunk(hunk);
                }
            });
            // The order of creation is the index used at the end of this method: for a comparison,
            // 0 is the before side and 1 the after side.
            diffViews_.push_back(view);
            return view;
        };
        switch (kind) {
        case ContentKind::none:
        case ContentKind::plain: {
            revisedLabel_ = revisedTextLabel(QString(), content);
            revisedLabel_->setContentsMargins(0, 4, 0, 4);
            layout->addWidget(revisedLabel_);
            break;
        }
        case ContentKind::inlined: {
            auto* view =
                makeDiffView(content, "Click a highlighted change to reject or restore it.");
            view->setObjectName(QStringLiteral("inlineDiff"));
            layout->addWidget(view);
            break;
        }
        case ContentKind::comparison: {
            auto* sides = new QVBoxLayout;
            sides->setSpacing(12);
            // Before has to stay first, because its view must land at index 0 of diffViews_.
            for (const char* side : {"Before", "After"}) {
                auto* panel = new SectionPanel(content);
                auto* panelLayout = new QVBoxLayout(panel);
                panelLayout->setContentsMargins(12, 12, 12, 12);
                panelLayout->setSpacing(7);
                auto* label = new QLabel(QString::fromUtf8(side), panel);
                label->setFont(
                    designFont(kCaptionPointSize, QFont::DemiBold, FontDesign::monospaced));
                // The string_view makes this a comparison of the characters, not of two pointers.
                const bool before = std::string_view(side) == "Before";
                setTextColor(label, before ? MurlaColor::garnet : MurlaColor::accent2);
                panelLayout->addWidget(label);
                auto* view = makeDiffView(
                    panel, "Highlighted passages show what changed in the full rewrite.");
                view->setObjectName(before ? QStringLiteral("beforeDiff")
                                           : QStringLiteral("afterDiff"));
                panelLayout->addWidget(view);
                sides->addWidget(panel);
            }
            layout->addLayout(sides);
            break;
        }
        case ContentKind::replacement: {
            auto* row = new QHBoxLayout;
            row->setSpacing(12);
            row->setContentsMargins(0, 4, 0, 4);
            row->addWidget(new EdgeBar(color(MurlaColor::accent), content)); // beside a translation
            revisedLabel_ = revisedTextLabel(QString(), content);
            row->addWidget(revisedLabel_, 1);
            layout->addLayout(row);
            break;
        }
        }
        // Takes up spare height, so short text stays at the top of a tall area.
        layout->addStretch(1);
        // The scroll area takes ownership of the new content and deletes the content it held
        // before.
        area->setWidget(content);
        // setWidget fills its widget with the palette's window grey; the card shows through.
        content->setAutoFillBackground(false);
    }

    // contentKind_ now matches the widgets in place: the plain and replacement kinds have
    // revisedLabel_, the inlined kind has one diff view and the comparison has two. A new kind
    // must fill the same members before it is used here.
    switch (contentKind_) {
    case ContentKind::none:
    case ContentKind::plain:
    case ContentKind::replacement:
        revisedLabel_->setText(qs(inputs_.revised));
        break;
    case ContentKind::inlined:
        diffViews_[0]->setInputs(diffInputs(InlineRewriteDiffRepresentation::inlined));
        break;
    case ContentKind::comparison:
        diffViews_[0]->setInputs(diffInputs(InlineRewriteDiffRepresentation::before));
        diffViews_[1]->setInputs(diffInputs(InlineRewriteDiffRepresentation::after));
        break;
    }
    // The height the area asks for depends on the text just set, so the layout is told to measure
    // again.
    area->updateGeometry();
}

// Separates which chips exist from how they look: the list of hunk ids decides on rebuilding,
// while setChip brings number, symbol and rejected state up to date each time. With hunks 1, 3 and
// 4, rejecting 3 leaves the list equal, so the same three buttons stay and one changes its look.
// Ids must be unique, as chips_ holds one button for each.
void DiffPreviewView::updateChips() {
    changeStrip_->setVisible(card_.showsChangeStrip);
    std::vector<int> ids;
    for (const auto& chip : card_.chips) {
        ids.push_back(chip.hunk.id);
    }
    if (ids != chipHunkIds_) {
        // The changed hunks stay the same through a review, so chips (and the focus on one) are
        // rebuilt only for another proposal.
        for (auto& [id, chip] : chips_) {
            delete chip;
        }
        chips_.clear();
        chipHunkIds_ = ids;
        // Deleted chips have already left the layout, so only the label and the stretch remain and
        // this is 2 - 1 = 1. The insertions below then go to 1, 2, 3 and so on, each pushing the
        // stretch further back.
        const int stretchIndex = chipLayout_->count() - 1;
        int index = 1;
        for (const auto& chip : card_.chips) {
            auto* button = new ChangeChip(chipLayout_->parentWidget());
            button->setObjectName(QStringLiteral("chip-%1").arg(chip.hunk.id));
            // The id is copied for the handler, since the loop's chip refers to card_, which the
            // next refresh replaces.
            const int id = chip.hunk.id;
            connect(button, &QAbstractButton::clicked, this, [this, id] {
                // Looks the hunk up again at the click, so the callback receives it from the
                // current inputs. An id that is no longer among them does nothing.
                for (const auto& hunk : inputs_.hunks) {
                    if (hunk.id == id && callbacks_.onToggleHunk) {
                        callbacks_.onToggleHunk(hunk);
                        return;
                    }
                }
            });
            chipLayout_->insertWidget(stretchIndex + index - 1, button);
            chips_[id] = button;
            ++index;
        }
    }
    for (const auto& chip : card_.chips) {
        // The lookup cannot fail: either the ids matched the existing chips or the chips were just
        // rebuilt from this same list.
        static_cast<ChangeChip*>(chips_.at(chip.hunk.id))->setChip(chip);
    }
}

void DiffPreviewView::updateActions() {
    dismissButton_->setText(qs(card_.dismissTitle));
    dismissButton_->setAccessibleName(qs(card_.dismissTitle));
    // The title can change between updates, and the button's width with it.
    dismissButton_->updateGeometry();
    applyButton_->setVisible(card_.showsApply);
    applyButton_->setText(qs(card_.applyTitle));
    applyButton_->setAccessibleName(qs(card_.applyTitle));
    applyButton_->setEnabled(card_.applyEnabled);
    applyButton_->setToolTip(qs(card_.applyToolTip));
    applyButton_->updateGeometry();
}

// Returns null for a target the card does not offer in its present state, which
// applyRequestedFocus treats like no request. Reject and done share one button, and only the one
// matching the card's current meaning finds it.
QWidget* DiffPreviewView::controlFor(const RewritePreviewFocusTarget& target) const {
    using Kind = RewritePreviewFocusTarget::Kind;
    switch (target.kind) {
    case Kind::hunk: {
        const auto found = chips_.find(target.hunkId);
        // Chips may exist while the strip is hidden; they then cannot be a target.
        return found != chips_.end() && card_.showsChangeStrip ? found->second : nullptr;
    }
    case Kind::reject:
        return card_.hasSuggestedChanges ? dismissButton_ : nullptr;
    case Kind::done:
        return card_.hasSuggestedChanges ? nullptr : dismissButton_;
    case Kind::copy:
        return copyButton_;
    case Kind::apply:
        return card_.showsApply ? applyButton_ : nullptr;
    case Kind::undo:
        return nullptr;
    }
    // Reached only by a value outside the kinds listed above.
    return nullptr;
}

std::vector<InlineDiffTextView*> DiffPreviewView::diffTextViews() const {
    // The list is a copy, but the views belong to the content area and are deleted when the kind
    // of display changes, so callers should not keep the pointers.
    return diffViews_;
}

// The reverse of controlFor. Focus outside the card, or on a part that is no target such as a diff
// view, gives no value.
std::optional<RewritePreviewFocusTarget> DiffPreviewView::keyboardFocus() const {
    const QWidget* focused = QApplication::focusWidget();
    if (!focused) {
        return std::nullopt;
    }
    for (const auto& [id, chip] : chips_) {
        if (chip == focused) {
            return RewritePreviewFocusTarget::hunk(id);
        }
    }
    if (focused == dismissButton_) {
        // The shared button means reject or done depending on the card, so the card supplies the
        // target.
        return card_.dismissTarget;
    }
    if (focused == copyButton_) {
        return RewritePreviewFocusTarget::copy();
    }
    if (focused == applyButton_) {
        return RewritePreviewFocusTarget::apply();
    }
    return std::nullopt;
}

void DiffPreviewView::showEvent(QShowEvent* event) {
    QWidget::showEvent(event);
    // Guards against repeated shows: only the first one moves focus, and from then on setInputs
    // applies changed requests itself.
    if (!shown_) {
        shown_ = true;
        applyRequestedFocus();
        // The focus taken on appearance is the caller's own request: nothing to report.
        reportedFocus_ = inputs_.requestedFocus;
    }
}

void DiffPreviewView::applyRequestedFocus() {
    QWidget* control = inputs_.requestedFocus ? controlFor(*inputs_.requestedFocus) : nullptr;
    // Checks visibility within the card only, so a control hidden by the card is refused whatever
    // the state of the window around it.
    if (control && control->isVisibleTo(this)) {
        control->setFocus(Qt::OtherFocusReason);
        return;
    }
    // No target, or one without a control here: the card holds no keyboard focus.
    QWidget* focused = QApplication::focusWidget();
    // Takes focus away only from the card's own children; a widget elsewhere in the application is
    // left alone.
    if (focused && isAncestorOf(focused)) {
        focused->clearFocus();
    }
}

void DiffPreviewView::focusChanged(QWidget*) {
    // Works the target out afresh, because the signal also arrives for widgets outside the card.
    // Moves among those give no target each time and end at the comparison below.
    const auto focus = keyboardFocus();
    if (focus == reportedFocus_) {
        return;
    }
    // Set before the callback, which may lead to setInputs and another focus change; that nested
    // call must compare with the new value or it would report the same target twice.
    reportedFocus_ = focus;
    if (callbacks_.onFocusChange) {
        callbacks_.onFocusChange(focus);
    }
}

} // namespace murla::ui
