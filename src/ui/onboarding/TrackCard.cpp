/*
 * Draws one selectable card and fills it from a TrackCardContent. The constructor builds empty
 * labels and two list containers; setContent() fills them, has rebuildLists() remake the chips and
 * points when those differ, and asks for a repaint. The card never marks itself selected: a click
 * only reports the track through onSelect, and the new border appears once the owner passes
 * content with the flag set.
 */
#include "ui/onboarding/TrackCard.hpp"

#include "ui/design/DesignFont.hpp"
#include "ui/design/FlowLayout.hpp"
#include "ui/design/Palette.hpp"
#include "ui/design/SymbolLabel.hpp"

#include <QGraphicsOpacityEffect>
#include <QHBoxLayout>
#include <QLabel>
#include <QMouseEvent>
#include <QPainter>
#include <QPainterPath>
#include <QVBoxLayout>

namespace murla::ui {

namespace {

void setForeground(QWidget* widget, const QColor& colour) {
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, colour);
    widget->setPalette(palette);
}

QLabel* wrapped(const QFont& font, const QColor& colour, QWidget* parent) {
    auto* label = new QLabel(parent);
    label->setFont(font);
    label->setWordWrap(true);
    label->setTextFormat(Qt::PlainText);
    setForeground(label, colour);
    return label;
}

// A metric chip: symbol and title on the second background, rounded 6.
class MetricChip : public QWidget {
public:
    MetricChip(const TrackMetric& metric, QWidget* parent) : QWidget(parent) {
        auto* row = new QHBoxLayout(this);
        row->setContentsMargins(7, 4, 7, 4);
        row->setSpacing(4);
        auto* symbol = new SymbolLabel(10, this);
        symbol->setSymbol(metric.systemImage, color(MurlaColor::inkSoft));
        auto* title = new QLabel(QString::fromStdString(metric.title), this);
        title->setFont(textStyleFont(TextStyle::caption2));
        setForeground(title, color(MurlaColor::inkSoft));
        row->addWidget(symbol);
        row->addWidget(title);
        setAccessibleName(title->text());
    }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        QPainterPath shape;
        shape.addRoundedRect(QRectF(rect()), 6, 6);
        painter.fillPath(shape, color(MurlaColor::bg2));
    }
};

// Empties a layout for refilling. Deleting a layout item leaves its widget alive, so each widget
// is scheduled for deletion separately. A nested layout, such as the row of one point, is emptied
// first by recursion, or its icon and text would stay behind in the container.
void clearLayout(QLayout* layout) {
    while (QLayoutItem* item = layout->takeAt(0)) {
        if (QWidget* widget = item->widget()) {
            widget->deleteLater();
        }
        if (QLayout* child = item->layout()) {
            clearLayout(child);
        }
        delete item;
    }
}

} // namespace

TrackCard::TrackCard(QWidget* parent) : QFrame(parent) {
    auto* outer = new QVBoxLayout(this);
    outer->setContentsMargins(0, 0, 0, 0);
    inner_ = new QWidget(this);
    // Presses on the labels and icon pass through to the card, so mousePressEvent() handles a
    // click anywhere on it.
    inner_->setAttribute(Qt::WA_TransparentForMouseEvents);
    dim_ = new QGraphicsOpacityEffect(inner_);
    dim_->setOpacity(1.0);
    inner_->setGraphicsEffect(dim_);
    outer->addWidget(inner_);

    auto* column = new QVBoxLayout(inner_);
    column->setContentsMargins(14, 14, 14, 14);
    column->setSpacing(10);
    auto* header = new QHBoxLayout();
    icon_ = new SymbolLabel(18, inner_);
    title_ = new QLabel(inner_);
    title_->setFont(designFont(20, QFont::DemiBold));
    setForeground(title_, color(MurlaColor::ink));
    header->addWidget(icon_);
    header->addWidget(title_);
    header->addStretch(1);
    column->addLayout(header);
    tagline_ = wrapped(textStyleFont(TextStyle::callout), color(MurlaColor::inkSoft), inner_);
    column->addWidget(tagline_);
    // The chips wrap onto a second line rather than widen the card past its column.
    metrics_ = new QWidget(inner_);
    new FlowLayout(metrics_, 6);
    column->addWidget(metrics_);
    points_ = new QWidget(inner_);
    auto* pointColumn = new QVBoxLayout(points_);
    pointColumn->setContentsMargins(0, 0, 0, 0);
    pointColumn->setSpacing(6);
    column->addWidget(points_);
    // Takes up spare height, which keeps the note at the bottom edge when the card is taller than
    // its content needs.
    column->addStretch(1);
    note_ = wrapped(textStyleFont(TextStyle::caption2), secondaryLabel(), inner_);
    column->addWidget(note_);
    setCursor(Qt::PointingHandCursor);
}

void TrackCard::rebuildLists() {
    clearLayout(metrics_->layout());
    for (const TrackMetric& metric : content_.metrics) {
        metrics_->layout()->addWidget(new MetricChip(metric, metrics_));
    }
    clearLayout(points_->layout());
    for (const std::string& point : content_.points) {
        auto* line = new QHBoxLayout();
        line->setSpacing(6);
        auto* check = new SymbolLabel(10, points_);
        check->setSymbol("checkmark.circle.fill", color(MurlaColor::accent));
        check->setContentsMargins(0, 3, 0, 0);
        line->addWidget(check, 0, Qt::AlignTop);
        auto* text = wrapped(textStyleFont(TextStyle::caption), color(MurlaColor::ink), points_);
        text->setText(QString::fromStdString(point));
        line->addWidget(text, 1);
        // The cast is needed because layout() returns a plain QLayout, which has no addLayout().
        // It holds because the constructor gives points_ a QVBoxLayout.
        static_cast<QVBoxLayout*>(points_->layout())->addLayout(line);
    }
}

// Equal content returns early, so repeated calls cost no rebuild. The built_ flag covers the first
// call: content equal to a default TrackCardContent would otherwise match content_ and leave the
// card without its icon and lists.
void TrackCard::setContent(const TrackCardContent& content) {
    if (built_ && content == content_) {
        return;
    }
    // Compared before content_ is overwritten; after the assignment both sides would be equal and
    // the lists would never be rebuilt.
    const bool listsChanged =
        !built_ || content.metrics != content_.metrics || content.points != content_.points;
    content_ = content;
    built_ = true;
    icon_->setSymbol(content.systemImage, color(MurlaColor::accent));
    title_->setText(QString::fromStdString(content.title));
    tagline_->setText(QString::fromStdString(content.tagline));
    note_->setText(QString::fromStdString(content.note));
    if (listsChanged) {
        rebuildLists();
    }
    dim_->setOpacity(content.unavailable ? 0.55 : 1.0);
    setCursor(content.unavailable ? Qt::ArrowCursor : Qt::PointingHandCursor);
    setAccessibleName(QString::fromStdString(content.title));
    // Selection shows only in what paintEvent() draws, so a change of that flag needs a repaint of
    // its own.
    update();
}

double TrackCard::contentOpacity() const {
    return dim_->opacity();
}

void TrackCard::mousePressEvent(QMouseEvent* event) {
    // Accepted even when the press is then ignored, so a click on an unavailable card or with
    // another button does not travel on to the parent widget.
    event->accept();
    if (content_.unavailable || event->button() != Qt::LeftButton) {
        return;
    }
    if (onSelect) {
        onSelect(content_.track);
    }
}

void TrackCard::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    const double width = content_.selected ? 2 : 1;
    // A pen is centred on its path, so the box is inset by half the pen width: 1 for the selected
    // border of 2, 0.5 for the plain one. Without this the outer half of the line would be
    // clipped.
    const QRectF box = QRectF(rect()).adjusted(width / 2, width / 2, -width / 2, -width / 2);
    QPainterPath shape;
    shape.addRoundedRect(box, 8, 8);
    painter.fillPath(shape, color(content_.selected ? MurlaColor::accentSoft : MurlaColor::card2));
    painter.setPen(QPen(color(content_.selected ? MurlaColor::accent : MurlaColor::rule), width));
    painter.drawPath(shape);
}

} // namespace murla::ui
