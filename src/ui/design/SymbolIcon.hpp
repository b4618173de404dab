#pragma once

// System symbol names (the ones the review and popover use: "checkmark", "xmark", "doc.on.doc",
// …) as icons. Our own small glyphs come first, since the surfaces colour their symbols (a theme
// icon would ignore the palette); a symbol without a glyph takes the desktop theme's icon of the
// matching freedesktop name.

#include <QColor>
#include <QIcon>
#include <QPixmap>

#include <string_view>

namespace murla::ui {

// The freedesktop icon name standing in for a system symbol; empty for an unknown symbol.
QString themeIconName(std::string_view systemName);

// Our own glyph, `side` logical pixels square; a null pixmap for an unknown symbol.
QPixmap symbolGlyph(std::string_view systemName, const QColor& color, int side,
                    qreal devicePixelRatio = 1.0);

// The glyph when there is one, else the theme's icon (null when the theme lacks it too).
QIcon symbolIcon(std::string_view systemName, const QColor& color, int side = 16);

} // namespace murla::ui
