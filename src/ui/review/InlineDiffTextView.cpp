/*
 * Lays styled diff runs into a text document, reports the height they need at a given width, and
 * turns a click on a change into a callback. New inputs are rendered to runs first, and the
 * document is rebuilt only when those runs differ from the shown ones. One fill routine serves
 * both the visible document and the temporary ones used for measuring, so the two share fonts and
 * spacing. Mouse press and release work as a pair: the press records the anchor and the position,
 * and the release acts only if both still fit.
 */
#include "ui/review/InlineDiffTextView.hpp"

#include "ui/design/DesignFont.hpp"
#include "ui/design/Palette.hpp"

#include <QAbstractTextDocumentLayout>
#include <QApplication>
#include <QMouseEvent>
#include <QTextBlock>
#include <QTextCursor>
#include <QTextDocument>

#include <cmath>
#include <memory>

namespace murla::ui {

namespace {

// Viewport margins are whole pixels, so the cast drops any fraction of the inset.
constexpr int kInset = static_cast<int>(InlineRewriteDiff::kVerticalInset);

QTextCharFormat formatOf(const InlineRewriteDiffRun& run) {
    QTextCharFormat format;
    format.setFont(designFont(InlineRewriteDiff::kFontPointSize));
    format.setForeground(color(run.foreground));
    if (run.background) {
        format.setBackground(color(*run.background));
    }
    format.setFontStrikeOut(run.strikethrough);
    format.setFontUnderline(run.underline);
    // Only runs with a hunk id become anchors. Over other text anchorAt() gives an empty string,
    // which the release handler ignores.
    if (run.linkHunkId) {
        format.setAnchor(true);
        format.setAnchorHref(QString::fromStdString(InlineRewriteDiff::linkFor(*run.linkHunkId)));
        format.setToolTip(QString::fromStdString(run.toolTip));
    }
    return format;
}

} // namespace

InlineDiffTextView::InlineDiffTextView(QWidget* parent) : QTextBrowser(parent) {
    setReadOnly(true);
    // With link opening on, QTextBrowser would try to load a clicked anchor as a new document in
    // place of the diff; mouseReleaseEvent handles the click instead.
    setOpenLinks(false);
    setOpenExternalLinks(false);
    setTextInteractionFlags(Qt::TextSelectableByMouse | Qt::TextSelectableByKeyboard |
                            Qt::LinksAccessibleByMouse);
    // The change chips carry the keyboard; the text is reached by pointer.
    setFocusPolicy(Qt::ClickFocus);
    setFrameShape(QFrame::NoFrame);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setViewportMargins(0, kInset, 0, kInset);
    document()->setDocumentMargin(0);
    setAutoFillBackground(false);
    viewport()->setAutoFillBackground(false);
    QPalette transparent = palette();
    transparent.setColor(QPalette::Base, Qt::transparent);
    setPalette(transparent);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
}

void InlineDiffTextView::setInputs(InlineDiffTextInputs inputs) {
    // Stored even when the rendering turns out unchanged, because activateLink looks hunks up here
    // and not in the shown runs.
    inputs_ = std::move(inputs);
    auto runs = InlineRewriteDiff::render(inputs_.hunks, inputs_.rejectedHunkIDs,
                                          inputs_.focusedHunkID, inputs_.representation);
    if (runs == shownRuns_) {
        return;
    }
    // Read before the refill, since clearing the document sends the cursor back to the start.
    const int location = textCursor().selectionStart();
    shownRuns_ = std::move(runs);
    // The remembered heights belong to the old runs.
    heightsByWidth_.clear();
    fillDocument(*document(), shownRuns_);
    QTextCursor caret(document());
    // The character count includes the closing paragraph separator, so the last valid position is
    // one less. For "abc" the count is 4, and an old location of 10 becomes 3; an empty document
    // gives 0.
    caret.setPosition(std::min(location, document()->characterCount() - 1));
    setTextCursor(caret);
    updateGeometry();
}

void InlineDiffTextView::setOnToggleHunk(std::function<void(const DiffHunk&)> onToggleHunk) {
    onToggleHunk_ = std::move(onToggleHunk);
}

bool InlineDiffTextView::activateLink(const QString& href) {
    // The link is read as the text we wrote, not as a parsed URL, so no host normalisation can
    // turn something else into an id.
    auto hunk = InlineRewriteDiff::changedHunkForLink(inputs_.hunks, href.toStdString());
    if (!hunk) {
        return false;
    }
    // The link counts as handled even when no callback is installed.
    if (onToggleHunk_) {
        onToggleHunk_(*hunk);
    }
    return true;
}

void InlineDiffTextView::fillDocument(QTextDocument& document,
                                      const std::vector<InlineRewriteDiffRun>& runs) {
    document.clear();
    // A new measuring document starts with Qt's default margin, which would add to the measured
    // height.
    document.setDocumentMargin(0);
    document.setDefaultFont(designFont(InlineRewriteDiff::kFontPointSize));
    QTextCursor cursor(&document);
    QTextBlockFormat block;
    block.setLineHeight(InlineRewriteDiff::kLineSpacing, QTextBlockFormat::LineDistanceHeight);
    // Set on the first block before any text goes in; blocks that later line breaks create take
    // over its format.
    cursor.setBlockFormat(block);
    for (const auto& run : runs) {
        cursor.insertText(QString::fromStdString(run.text), formatOf(run));
    }
}

double InlineDiffTextView::usedTextHeight(const std::vector<InlineRewriteDiffRun>& runs,
                                          double width) {
    // Even an empty document has one line of height, so no runs are answered with zero directly.
    if (runs.empty()) {
        return 0.0;
    }
    QTextDocument document;
    fillDocument(document, runs);
    // Qt reads a text width of -1 as "do not wrap", so zero and negative widths are raised to 1.
    document.setTextWidth(std::max(1.0, width));
    return document.documentLayout()->documentSize().height();
}

int InlineDiffTextView::measuredHeight(const std::vector<InlineRewriteDiffRun>& runs,
                                       std::optional<double> width) {
    return static_cast<int>(InlineRewriteDiff::height(
        usedTextHeight(runs, width.value_or(InlineRewriteDiff::kDefaultWidth))));
}

int InlineDiffTextView::heightForWidth(int width) const {
    constexpr std::size_t kRememberedWidths = 16;
    // Widths of zero or below share key 0 and are measured at the default width.
    const int key = std::max(width, 0);
    if (const auto known = heightsByWidth_.find(key); known != heightsByWidth_.end()) {
        return known->second;
    }
    // A simple bound: the seventeenth distinct width empties the map and starts it again.
    if (heightsByWidth_.size() >= kRememberedWidths) {
        heightsByWidth_.clear();
    }
    const int height =
        measuredHeight(shownRuns_, width > 0 ? std::optional<double>(width) : std::nullopt);
    heightsByWidth_.emplace(key, height);
    return height;
}

QSize InlineDiffTextView::sizeHint() const {
    const int width = static_cast<int>(InlineRewriteDiff::kDefaultWidth);
    return {width, heightForWidth(this->width() > 0 ? this->width() : width)};
}

QSize InlineDiffTextView::minimumSizeHint() const {
    return {1, static_cast<int>(InlineRewriteDiff::kMinimumHeight)};
}

void InlineDiffTextView::mousePressEvent(QMouseEvent* event) {
    // Another button leaves the anchor empty, so its release cannot match.
    pressedAnchor_ =
        event->button() == Qt::LeftButton ? anchorAt(event->position().toPoint()) : QString();
    pressedAt_ = event->position().toPoint();
    QTextBrowser::mousePressEvent(event);
}

void InlineDiffTextView::mouseReleaseEvent(QMouseEvent* event) {
    const QString anchor = anchorAt(event->position().toPoint());
    QTextBrowser::mouseReleaseEvent(event);
    // A drag that starts and ends on one change selects text; only a click toggles it.
    const bool click = (event->position().toPoint() - pressedAt_).manhattanLength() <
                       QApplication::startDragDistance();
    // activateLink stands last because it has an effect: it runs only once button, distance and
    // both anchors agree. With a drag distance of 10, a move by (6, 3) has length 9 and still
    // clicks, while (6, 4) reaches 10 and does not.
    if (event->button() == Qt::LeftButton && click && !anchor.isEmpty() &&
        anchor == pressedAnchor_ && activateLink(anchor)) {
        // The text control selects a clicked link; the toggle is the whole effect of the click.
        QTextCursor caret = textCursor();
        // The cursor is a copy, fetched after the callback may have replaced the text, and has to
        // be set back to take effect.
        caret.clearSelection();
        setTextCursor(caret);
    }
    pressedAnchor_.clear();
}

} // namespace murla::ui
