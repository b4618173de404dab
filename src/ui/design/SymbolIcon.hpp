#pragma once

// System symbol names (the ones the views use: "checkmark", "xmark", "doc.on.doc", …) as icons,
// drawn by us in the colour each surface asks for: a theme icon would ignore the palette, and a
// desktop without an icon theme would show nothing.

#include <QColor>
#include <QIcon>
#include <QPixmap>

#include <string>
#include <string_view>
#include <vector>

namespace murla::ui {

// The freedesktop icon name standing in for a system symbol; empty for an unknown symbol.
QString themeIconName(std::string_view systemName);

// Our own glyph, `side` logical pixels square.
QPixmap symbolGlyph(std::string_view systemName, const QColor& color, int side,
                    qreal devicePixelRatio = 1.0);

// The glyph as an icon, at one and two device pixels per logical pixel. Main thread only: each
// symbol, colour and size is drawn once and the same icon handed out again.
QIcon symbolIcon(std::string_view systemName, const QColor& color, int side = 16);

// Whether the symbol has a glyph of our own.
bool hasSymbolGlyph(std::string_view systemName);

// Every name a view asked for that has no glyph, in the order first asked (main thread only).
// Such a symbol shows a plain dot instead of nothing; the screen checks fail on it.
const std::vector<std::string>& symbolsWithoutGlyph();

} // namespace murla::ui
