/*
 * Looks over a window's widgets and returns a line of text for each fault it finds; an empty list
 * means it found none. checkScreen drives the rest: it saves the picture, walks the window's
 * visible descendants and hands each to the reach, text and icon checks, which append to one
 * shared list. Nothing here asserts, so the calling test decides what a problem means. Sizes are
 * compared as the layout left them, so the window needs its final size before the call.
 */
#pragma once

// What a person would see wrong on one of our screens, read off the widgets of a shown window:
// text cut short, a control out of reach, an icon that draws nothing. The window's image is
// saved for a person to look at; no image is compared with another.

#include "ui/design/SymbolIcon.hpp"

#include <QAbstractButton>
#include <QAbstractScrollArea>
#include <QDir>
#include <QGroupBox>
#include <QImage>
#include <QLabel>
#include <QScrollArea>
#include <QScrollBar>
#include <QString>
#include <QWidget>

#include <algorithm>
#include <filesystem>
#include <string>
#include <vector>

namespace murla::test {

// Whether any pixel of the image is not fully transparent.
inline bool screenImageHasInk(const QImage& image) {
    // The conversion gives every format an alpha channel to read. An image without one comes out
    // fully opaque, so any pixel of it counts as ink; a null image has no rows and gives false.
    const QImage argb = image.convertToFormat(QImage::Format_ARGB32);
    for (int y = 0; y < argb.height(); ++y) {
        for (int x = 0; x < argb.width(); ++x) {
            if (qAlpha(argb.pixel(x, y)) > 0) {
                return true;
            }
        }
    }
    return false;
}

// Whether the image shows the palette's plain window grey, which our cream and card surfaces
// never use: a scroll area's content filled behind the surface's own colour.
inline bool screenShowsWindowGrey(const QImage& image, const QColor& grey) {
    // One pixel is enough, and the match is exact: a blend of the grey with another colour, as on
    // a smoothed edge, does not count.
    for (int y = 0; y < image.height(); ++y) {
        for (int x = 0; x < image.width(); ++x) {
            if (image.pixelColor(x, y) == grey) {
                return true;
            }
        }
    }
    return false;
}

// Names a widget in a problem line by its class and the first of these that is not empty: its own
// text, its accessible name, its object name. Text is cut at 40 characters to keep the line
// readable. A label reading "Speed" becomes QLabel "Speed".
inline std::string screenWidgetName(const QWidget& widget) {
    std::string name = widget.metaObject()->className();
    if (const auto* label = qobject_cast<const QLabel*>(&widget);
        label && !label->text().isEmpty()) {
        name += " \"" + label->text().left(40).toStdString() + "\"";
    } else if (const auto* button = qobject_cast<const QAbstractButton*>(&widget);
               button && !button->text().isEmpty()) {
        name += " \"" + button->text().left(40).toStdString() + "\"";
    } else if (!widget.accessibleName().isEmpty()) {
        name += " \"" + widget.accessibleName().toStdString() + "\"";
    } else if (!widget.objectName().isEmpty()) {
        name += " #" + widget.objectName().toStdString();
    }
    return name;
}

// The scroll area whose scrolled content `widget` is, when it is one.
inline const QAbstractScrollArea* screenScrollAreaOfContent(const QWidget& widget) {
    // Content sits two levels below its area: the area owns a viewport and the viewport holds the
    // content. Comparing with area->viewport() rules out children of the area's other helper
    // widgets.
    const QWidget* viewport = widget.parentWidget();
    if (viewport == nullptr) {
        return nullptr;
    }
    const auto* area = qobject_cast<const QAbstractScrollArea*>(viewport->parentWidget());
    return area != nullptr && area->viewport() == viewport ? area : nullptr;
}

// True for a scroll bar and for whatever lies inside one, since the walk starts at the widget
// itself and climbs to the top.
inline bool screenIsScrollMachinery(const QWidget& widget) {
    for (const QWidget* w = &widget; w != nullptr; w = w->parentWidget()) {
        if (qobject_cast<const QScrollBar*>(w) != nullptr) {
            return true;
        }
    }
    return false;
}

// Whether `widget` can be seen whole: inside each of its parents up to the window, where the
// content of a scroll area may run past the viewport only in a direction that scrolls.
inline void screenCheckReach(const QWidget& window, const QWidget& widget,
                             std::vector<std::string>& problems) {
    // One pixel of overhang on each side is tolerated. QRect::right() is left + width - 1, so in a
    // parent 100 wide a right edge at 100 passes and one at 101 is reported.
    constexpr int kSlack = 1;
    const QWidget* child = &widget;
    QRect rect = widget.rect();
    while (child != &window && child->parentWidget() != nullptr) {
        const QWidget* parent = child->parentWidget();
        // Moves the rectangle from the child's coordinates into its parent's. It adds up over the
        // climb: a widget at (10, 5) in a box at (30, 40) stands at (40, 45) in the box's parent.
        rect.translate(child->pos());
        if (const QAbstractScrollArea* area = screenScrollAreaOfContent(*child)) {
            const bool sideways =
                rect.left() < -kSlack || rect.right() > parent->width() - 1 + kSlack;
            // The horizontal bar counts only when its policy allows it and it has a range to
            // scroll; for the vertical bar the policy alone decides.
            const bool horizontalBar =
                area->horizontalScrollBarPolicy() != Qt::ScrollBarAlwaysOff &&
                area->horizontalScrollBar()->maximum() > 0;
            const bool verticalBar = area->verticalScrollBarPolicy() != Qt::ScrollBarAlwaysOff;
            const bool downwards =
                rect.top() < -kSlack || rect.bottom() > parent->height() - 1 + kSlack;
            // Only the content widget itself is reported here. A widget deeper in the content
            // would otherwise repeat the same overflow, once for each descendant.
            if (child == &widget && sideways && !horizontalBar) {
                problems.push_back(
                    screenWidgetName(widget) + " is " + std::to_string(rect.width()) +
                    " wide, wider than its scroll area's " + std::to_string(parent->width()));
            }
            if (child == &widget && downwards && !verticalBar) {
                problems.push_back(screenWidgetName(widget) + " runs past its scroll area");
            }
            // The climb ends at the viewport, because a position inside scrolled content says
            // nothing about the parents further up. The scroll area is a descendant of the window
            // too and gets its own check.
            return;
        }
        const QRect bounds = parent->rect().adjusted(-kSlack, -kSlack, kSlack, kSlack);
        if (!bounds.contains(rect)) {
            problems.push_back(screenWidgetName(widget) + " at (" + std::to_string(rect.x()) +
                               ", " + std::to_string(rect.y()) + ") " +
                               std::to_string(rect.width()) + "x" + std::to_string(rect.height()) +
                               " lies outside " + screenWidgetName(*parent) + " (" +
                               std::to_string(parent->width()) + "x" +
                               std::to_string(parent->height()) + ")");
            // Stops at the first parent that cuts the widget, so a widget gives at most one such
            // line.
            return;
        }
        child = parent;
    }
}

// Whether Qt would take a single "&" of a button's or a group's text as a mnemonic marker and
// show the next letter underlined instead of the ampersand.
inline bool screenHasMnemonicAmpersand(const QString& text) {
    // A doubled "&&" is Qt's way to write a plain ampersand, so both characters are skipped. "Save
    // && Close" gives false, "Save & Close" gives true, and so does a lone "&" at the end.
    for (qsizetype i = 0; i < text.size(); ++i) {
        if (text[i] == QLatin1Char('&')) {
            if (i + 1 < text.size() && text[i + 1] == QLatin1Char('&')) {
                ++i;
                continue;
            }
            return true;
        }
    }
    return false;
}

inline void screenCheckText(const QWidget& widget, std::vector<std::string>& problems) {
    // Stays empty for a widget that is neither a button nor a group box, and an empty text passes
    // the check.
    QString mnemonicText;
    if (const auto* button = qobject_cast<const QAbstractButton*>(&widget)) {
        mnemonicText = button->text();
    } else if (const auto* group = qobject_cast<const QGroupBox*>(&widget)) {
        mnemonicText = group->title();
    }
    if (screenHasMnemonicAmpersand(mnemonicText)) {
        problems.push_back(screenWidgetName(widget) + " shows its \"&\" as a mnemonic underline");
    }
    if (const auto* label = qobject_cast<const QLabel*>(&widget)) {
        if (label->text().isEmpty() || label->width() == 0) {
            if (!label->text().isEmpty()) {
                problems.push_back(screenWidgetName(widget) + " has no room at all");
            }
            return;
        }
        // Wrapped text is short of height rather than width, so the label is asked what height its
        // present width calls for. If it needs 48 at width 200 and has 32, the last lines are cut.
        // Text that does not wrap is measured by its preferred width instead.
        if (label->wordWrap()) {
            const int needed = label->heightForWidth(label->width());
            if (needed > label->height()) {
                problems.push_back(screenWidgetName(widget) + " needs " + std::to_string(needed) +
                                   " px of height at width " + std::to_string(label->width()) +
                                   ", has " + std::to_string(label->height()));
            }
        } else if (label->sizeHint().width() > label->width()) {
            problems.push_back(screenWidgetName(widget) + " needs " +
                               std::to_string(label->sizeHint().width()) + " px of width, has " +
                               std::to_string(label->width()));
        }
        return;
    }
    // A button without text is left out, since no words can be cut there; its icon is checked in
    // screenCheckIcons.
    if (const auto* button = qobject_cast<const QAbstractButton*>(&widget)) {
        if (!button->text().isEmpty() && button->sizeHint().width() > button->width()) {
            problems.push_back(screenWidgetName(widget) + " needs " +
                               std::to_string(button->sizeHint().width()) + " px of width, has " +
                               std::to_string(button->width()));
        }
    }
}

inline void screenCheckIcons(const QWidget& widget, std::vector<std::string>& problems) {
    // A widget without this property gives an empty string, which skips the symbol checks below.
    const QString symbol = widget.property("symbolName").toString();
    if (!symbol.isEmpty() && !ui::hasSymbolGlyph(symbol.toStdString())) {
        problems.push_back(screenWidgetName(widget) + " shows the symbol \"" +
                           symbol.toStdString() + "\", which has no drawing");
    }
    if (const auto* button = qobject_cast<const QAbstractButton*>(&widget)) {
        // The icon is rendered at the size the button uses, as an icon can exist and still paint
        // only transparent pixels. A button with no icon at all is no problem.
        if (!button->icon().isNull() &&
            !screenImageHasInk(button->icon().pixmap(button->iconSize()).toImage())) {
            problems.push_back(screenWidgetName(widget) + "'s icon draws nothing");
        }
    } else if (const auto* label = qobject_cast<const QLabel*>(&widget)) {
        const QPixmap pixmap = label->pixmap();
        // Only labels that carry a symbol name must have a picture; a plain text label has a null
        // pixmap and would fail otherwise.
        if (!symbol.isEmpty() && (pixmap.isNull() || !screenImageHasInk(pixmap.toImage()))) {
            problems.push_back(screenWidgetName(widget) + " draws nothing");
        }
    }
}

// Saves the window's image as <folder>/<name>.png and returns every problem found on it.
inline std::vector<std::string> checkScreen(QWidget& window, const std::string& name,
                                            const std::filesystem::path& folder) {
    std::filesystem::create_directories(folder);
    // Saved before the checks, so the picture is written whatever they find. A later call with the
    // same name and folder replaces it.
    window.grab().save(QString::fromStdString((folder / (name + ".png")).string()));
    std::vector<std::string> problems;
    const auto children = window.findChildren<QWidget*>();
    for (QWidget* widget : children) {
        // isVisibleTo asks whether the widget would show along with the window, which leaves out
        // hidden pages and their children. Child windows such as dialogs have a place of their own
        // on the screen, so the window's bounds do not apply to them.
        if (!widget->isVisibleTo(&window) || widget->isWindow() ||
            screenIsScrollMachinery(*widget)) {
            continue;
        }
        screenCheckReach(window, *widget, problems);
        screenCheckText(*widget, problems);
        screenCheckIcons(*widget, problems);
    }
    // These come from the symbol code and not from a widget, so the line can name only the symbol.
    for (const std::string& symbol : ui::symbolsWithoutGlyph()) {
        problems.push_back("the symbol \"" + symbol + "\" was asked for and has no drawing");
    }
    return problems;
}

} // namespace murla::test
