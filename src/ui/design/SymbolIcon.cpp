/*
 * Draws small symbols by name from a table of painting routines that share one 16 by 16 grid.
 * symbolGlyph looks the name up, prepares a scaled painter in the wanted colour and runs the
 * routine; symbolIcon wraps two such pixmaps in an icon and keeps it. A name the table lacks is
 * drawn as a dot and noted in a list that symbolsWithoutGlyph returns. Table, list and icon store
 * are function statics, created on first use and shared by every caller. themeIconName only reads
 * a name from the table and draws nothing.
 */
#include "ui/design/SymbolIcon.hpp"

#include <QPainter>
#include <QPainterPath>

#include <algorithm>
#include <cmath>
#include <functional>
#include <map>
#include <string>
#include <tuple>
#include <utility>

namespace murla::ui {

namespace {

// One table entry. A routine may leave pen and brush changed, because symbolGlyph runs a single
// routine on each painter and then drops the painter.
struct Symbol {
    const char* themeName;
    // Draws in a 16 by 16 box with the pen and brush already in the symbol's colour.
    std::function<void(QPainter&)> draw;
};

// The painter arrives with a solid brush, which would fill closed shapes and open paths alike.
// Outline symbols therefore switch it off before they draw.
void strokeOnly(QPainter& p) {
    p.setBrush(Qt::NoBrush);
}

void checkmark(QPainter& p) {
    strokeOnly(p);
    p.drawPolyline(QPolygonF{{QPointF(3, 8.5), QPointF(6.5, 12), QPointF(13, 4.5)}});
}

void seal(QPainter& p, bool filled) {
    QPainterPath path;
    for (int i = 0; i < 16; ++i) {
        const double angle = i * 3.14159265358979 / 8;
        const double r = i % 2 == 0 ? 7.2 : 6.2;
        const QPointF point(8 + r * std::cos(angle), 8 + r * std::sin(angle));
        i == 0 ? path.moveTo(point) : path.lineTo(point);
    }
    path.closeSubpath();
    if (filled) {
        p.drawPath(path);
        // Copying the current pen keeps its width and round ends, and only the colour turns white
        // so that the tick shows on the solid seal.
        QPen pen = p.pen();
        pen.setColor(Qt::white);
        p.save();
        p.setPen(pen);
        strokeOnly(p);
        p.drawPolyline(QPolygonF{{QPointF(5, 8.2), QPointF(7.2, 10.4), QPointF(11, 6)}});
        p.restore();
    } else {
        strokeOnly(p);
        p.drawPath(path);
        p.drawPolyline(QPolygonF{{QPointF(5, 8.2), QPointF(7.2, 10.4), QPointF(11, 6)}});
    }
}

// Eight teeth, 45 degrees apart, run from the rim at 4.6 out to 7, with a small hub in the middle.
void gear(QPainter& p) {
    strokeOnly(p);
    for (int i = 0; i < 8; ++i) {
        const double angle = i * 3.14159265358979 / 4;
        p.drawLine(QPointF(8 + 4.6 * std::cos(angle), 8 + 4.6 * std::sin(angle)),
                   QPointF(8 + 7 * std::cos(angle), 8 + 7 * std::sin(angle)));
    }
    p.drawEllipse(QPointF(8, 8), 4.6, 4.6);
    p.drawEllipse(QPointF(8, 8), 1.8, 1.8);
}

// A circular arrow from `start` degrees through `span` degrees with its head at the end.
void circularArrow(QPainter& p, double start, double span) {
    strokeOnly(p);
    const QRectF box(3, 3, 10, 10);
    // Qt takes arc angles in sixteenths of a degree, counted counterclockwise from three o'clock;
    // a negative span runs clockwise.
    p.drawArc(box, static_cast<int>(start * 16), static_cast<int>(span * 16));
    const double end = (start + span) * 3.14159265358979 / 180;
    // The sine is subtracted because y grows downwards. A start of 80 with a span of 300 ends at
    // 380 degrees, the same as 20, so the tip lies near (12.7, 6.3).
    const QPointF tip(8 + 5 * std::cos(end), 8 - 5 * std::sin(end));
    const double direction = span > 0 ? 1 : -1;
    // The unit vector along the circle at the tip, turned round for a clockwise span so that the
    // head always points the way the arc travels.
    const QPointF along(-std::sin(end) * direction, -std::cos(end) * direction);
    const QPointF across(std::cos(end), -std::sin(end));
    // Both barbs begin 2.6 behind the tip and 2.2 to either side of it.
    p.drawPolyline(
        QPolygonF{{tip - along * 2.6 + across * 2.2, tip, tip - along * 2.6 - across * 2.2}});
}

// A head and shoulders inside a ring of radius `r` around `c`.
void personInCircle(QPainter& p, QPointF c, double r) {
    // All measures are fractions of the radius, so the figure keeps its proportions in any ring.
    // The shoulders end about 0.95 of the radius from the centre, just inside the ring.
    strokeOnly(p);
    p.drawEllipse(c, r, r);
    p.drawEllipse(QPointF(c.x(), c.y() - r * 0.22), r * 0.33, r * 0.33);
    QPainterPath shoulders;
    shoulders.moveTo(c.x() - r * 0.62, c.y() + r * 0.72);
    shoulders.cubicTo(c.x() - r * 0.45, c.y() + r * 0.2, c.x() + r * 0.45, c.y() + r * 0.2,
                      c.x() + r * 0.62, c.y() + r * 0.72);
    p.drawPath(shoulders);
}

// A solid badge in the lower right corner with a white mark drawn by `mark` in its 16 box.
void badge(QPainter& p, const std::function<void(QPainter&)>& mark) {
    // The disc is filled with whatever brush the caller has set, so that has to be the symbol's
    // colour. The disc reaches from 8 to 16 both ways and touches the corner of the box.
    p.save();
    p.setPen(Qt::NoPen);
    p.drawEllipse(QPointF(12, 12), 4, 4);
    p.setPen(QPen(Qt::white, 1.3, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
    p.setBrush(Qt::NoBrush);
    mark(p);
    p.restore();
}

void personBadge(QPainter& p, const std::function<void(QPainter&)>& mark) {
    // A smaller ring, moved up and to the left, leaves the lower right corner to the badge.
    personInCircle(p, QPointF(7, 7), 6);
    // personInCircle has switched the brush off; without this line the badge would have no disc
    // and its white mark would have nothing to stand on.
    p.setBrush(p.pen().color());
    badge(p, mark);
}

// Another symbol drawn smaller around the same centre.
void scaled(QPainter& p, double factor, const std::function<void(QPainter&)>& draw) {
    // A point moves to 8 + factor * (x - 8), so the centre of the box stays put. The pen shrinks
    // along with the shape: at 0.62 a line of 1.6 comes out about 1 wide.
    p.save();
    p.translate(8, 8);
    p.scale(factor, factor);
    p.translate(-8, -8);
    draw(p);
    p.restore();
}

// Only builds the outline, mirrored around x = 8; the caller chooses whether to fill or stroke it.
void shieldPath(QPainterPath& path) {
    path.moveTo(8, 1.5);
    path.lineTo(13.5, 3.5);
    path.cubicTo(13.5, 9, 11.5, 12.5, 8, 14.5);
    path.cubicTo(4.5, 12.5, 2.5, 9, 2.5, 3.5);
    path.closeSubpath();
}

void microphone(QPainter& p, bool filled) {
    if (!filled) {
        strokeOnly(p);
    }
    p.drawRoundedRect(QRectF(5.5, 1.5, 5, 8.5), 2.5, 2.5);
    strokeOnly(p);
    QPainterPath cup;
    cup.moveTo(3.5, 7.5);
    // Half a turn from the left side through the bottom to the right. The lowest point is at y =
    // 12, exactly where the stem begins.
    cup.arcTo(QRectF(3.5, 3.5, 9, 8.5), 180, 180);
    p.drawPath(cup);
    p.drawLine(QPointF(8, 12), QPointF(8, 14.5));
}

// A page with its upper right corner cut off. It leaves the brush off, so strokes added by the
// caller stay unfilled.
void document(QPainter& p) {
    strokeOnly(p);
    QPainterPath page;
    page.moveTo(3, 1.5);
    page.lineTo(9.5, 1.5);
    page.lineTo(13, 5);
    page.lineTo(13, 14.5);
    page.lineTo(3, 14.5);
    page.closeSubpath();
    p.drawPath(page);
}

// Builds the table on the first call and returns the same one afterwards. The std::less<>
// comparator lets a string_view be looked up without making a std::string from it.
const std::map<std::string, Symbol, std::less<>>& symbols() {
    static const std::map<std::string, Symbol, std::less<>> table{
        {"checkmark", {"object-select", checkmark}},
        {"checkmark.rectangle.stack",
         {"view-list",
          [](QPainter& p) {
              strokeOnly(p);
              p.drawRoundedRect(QRectF(1.5, 5, 13, 9.5), 1.5, 1.5);
              // The two lines above the card get shorter, 10 and then 7 wide, and so read as cards
              // further back.
              p.drawLine(QPointF(3, 3), QPointF(13, 3));
              p.drawLine(QPointF(4.5, 1.2), QPointF(11.5, 1.2));
              p.drawPolyline(QPolygonF{{QPointF(5, 9.8), QPointF(7.2, 12), QPointF(11, 7.6)}});
          }}},
        {"internaldrive",
         {"drive-harddisk",
          [](QPainter& p) {
              strokeOnly(p);
              p.drawRoundedRect(QRectF(1.5, 4, 13, 8.5), 2, 2);
              p.drawLine(QPointF(4, 9.5), QPointF(8, 9.5));
              // A point drawn with the round pen becomes a dot as wide as the pen, here 1.6.
              p.drawPoint(QPointF(11.8, 9.5));
          }}},
        {"timer",
         {"chronometer",
          [](QPainter& p) {
              strokeOnly(p);
              p.drawEllipse(QPointF(8, 9), 6, 6);
              p.drawLine(QPointF(6.5, 1.5), QPointF(9.5, 1.5));
              p.drawLine(QPointF(8, 9), QPointF(10.8, 6.2));
          }}},
        {"arrow.counterclockwise", {"edit-undo", [](QPainter& p) { circularArrow(p, 80, 300); }}},
        {"arrow.clockwise.circle",
         {"view-refresh",
          [](QPainter& p) {
              strokeOnly(p);
              p.drawEllipse(QPointF(8, 8), 7, 7);
              // The arrow's circle of radius 5 shrinks to 3.1 and fits well inside the ring of 7.
              scaled(p, 0.62, [](QPainter& q) { circularArrow(q, 100, -300); });
          }}},
        {"arrow.down.circle",
         {"go-down",
          [](QPainter& p) {
              strokeOnly(p);
              p.drawEllipse(QPointF(8, 8), 7, 7);
              p.drawLine(QPointF(8, 4.5), QPointF(8, 11.5));
              p.drawPolyline(QPolygonF{{QPointF(5, 8.5), QPointF(8, 11.5), QPointF(11, 8.5)}});
          }}},
        {"arrow.down.doc",
         {"document-save",
          [](QPainter& p) {
              document(p);
              p.drawLine(QPointF(8, 5), QPointF(8, 11.5));
              p.drawPolyline(QPolygonF{{QPointF(5.5, 9), QPointF(8, 11.5), QPointF(10.5, 9)}});
          }}},
        {"arrow.left.arrow.right",
         {"view-refresh",
          [](QPainter& p) {
              // The lower arrow is the upper one turned half a circle around the centre: (14, 5)
              // becomes (2, 11).
              strokeOnly(p);
              p.drawLine(QPointF(2, 5), QPointF(14, 5));
              p.drawPolyline(QPolygonF{{QPointF(11, 2), QPointF(14, 5), QPointF(11, 8)}});
              p.drawLine(QPointF(2, 11), QPointF(14, 11));
              p.drawPolyline(QPolygonF{{QPointF(5, 8), QPointF(2, 11), QPointF(5, 14)}});
          }}},
        {"chart.bar.fill",
         {"utilities-system-monitor",
          [](QPainter& p) {
              // Without a pen the bars keep their exact widths; a stroke would add 0.8 to each
              // side and nearly close the gaps. All three end at y = 14.5, so only their tops
              // differ.
              p.setPen(Qt::NoPen);
              p.drawRoundedRect(QRectF(1.5, 9, 3.4, 5.5), 0.8, 0.8);
              p.drawRoundedRect(QRectF(6.3, 5, 3.4, 9.5), 0.8, 0.8);
              p.drawRoundedRect(QRectF(11.1, 1.5, 3.4, 13), 0.8, 0.8);
          }}},
        {"chart.bar.xaxis",
         {"utilities-system-monitor",
          [](QPainter& p) {
              // The axis needs the pen and is therefore drawn before the pen is switched off. The
              // bars stop at 12.5, which leaves a gap above the line.
              p.drawLine(QPointF(1.5, 14.5), QPointF(14.5, 14.5));
              p.setPen(Qt::NoPen);
              p.drawRect(QRectF(3, 8, 2.6, 4.5));
              p.drawRect(QRectF(6.8, 3.5, 2.6, 9));
              p.drawRect(QRectF(10.6, 6, 2.6, 6.5));
          }}},
        {"checkmark.circle",
         {"emblem-ok",
          [](QPainter& p) {
              strokeOnly(p);
              p.drawEllipse(QPointF(8, 8), 7, 7);
              p.drawPolyline(QPolygonF{{QPointF(4.8, 8.2), QPointF(7, 10.4), QPointF(11.2, 5.8)}});
          }}},
        {"checkmark.shield.fill",
         {"security-high",
          [](QPainter& p) {
              QPainterPath path;
              shieldPath(path);
              // The pen is off for the solid shield, so it keeps the size of its path, and comes
              // back in white for the tick.
              p.setPen(Qt::NoPen);
              p.drawPath(path);
              p.setPen(QPen(Qt::white, 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
              strokeOnly(p);
              p.drawPolyline(QPolygonF{{QPointF(5.5, 8), QPointF(7.3, 10), QPointF(10.8, 5.8)}});
          }}},
        {"chevron.down",
         {"go-down",
          [](QPainter& p) {
              strokeOnly(p);
              p.drawPolyline(QPolygonF{{QPointF(3.5, 6), QPointF(8, 10.5), QPointF(12.5, 6)}});
          }}},
        {"doc.text.magnifyingglass",
         {"edit-find",
          [](QPainter& p) {
              document(p);
              p.drawLine(QPointF(5.5, 5.5), QPointF(9, 5.5));
              p.drawLine(QPointF(5.5, 8), QPointF(7.5, 8));
              p.save();
              // The white fill hides the part of the page behind the lens; restore then switches
              // the brush off again.
              p.setBrush(Qt::white);
              p.drawEllipse(QPointF(10.5, 10.5), 2.6, 2.6);
              p.restore();
              // The handle starts where the lens ends on the diagonal: 10.5 + 2.6 * 0.71 is about
              // 12.3.
              p.drawLine(QPointF(12.4, 12.4), QPointF(14.8, 14.8));
          }}},
        {"ellipsis.circle",
         {"view-more",
          [](QPainter& p) {
              strokeOnly(p);
              p.drawEllipse(QPointF(8, 8), 7, 7);
              // The colour has to be read from the pen before the pen is switched off, since
              // setPen(Qt::NoPen) replaces it with a default pen that is black.
              p.setBrush(p.pen().color());
              p.setPen(Qt::NoPen);
              for (double x : {4.8, 8.0, 11.2}) {
                  p.drawEllipse(QPointF(x, 8), 1.1, 1.1);
              }
          }}},
        {"exclamationmark.triangle",
         {"dialog-warning",
          [](QPainter& p) {
              strokeOnly(p);
              QPainterPath triangle;
              triangle.moveTo(8, 1.8);
              triangle.lineTo(14.6, 14);
              triangle.lineTo(1.4, 14);
              triangle.closeSubpath();
              p.drawPath(triangle);
              p.drawLine(QPointF(8, 6.2), QPointF(8, 9.6));
              p.drawPoint(QPointF(8, 11.8));
          }}},
        {"externaldrive",
         {"drive-harddisk",
          [](QPainter& p) {
              strokeOnly(p);
              p.drawRoundedRect(QRectF(1.5, 4.5, 13, 7.5), 2, 2);
              p.drawLine(QPointF(1.8, 9), QPointF(14.2, 9));
              p.drawPoint(QPointF(11.8, 10.5));
          }}},
        {"hand.raised.fill",
         {"process-stop",
          [](QPainter& p) {
              p.setPen(Qt::NoPen);
              // The palm spans 3.8 to 12.2, the same width as the four fingers together.
              p.drawRoundedRect(QRectF(3.8, 7, 8.4, 7.5), 3, 3);
              for (const auto& [x, top] : {std::pair{3.8, 3.5}, std::pair{6.0, 1.5},
                                           std::pair{8.2, 2.0}, std::pair{10.4, 3.5}}) {
                  // Every finger ends at y = 9, whatever its top, and so overlaps the palm, which
                  // begins at 7, by 2. Fingers 1.8 wide set 2.2 apart leave gaps of 0.4.
                  p.drawRoundedRect(QRectF(x, top, 1.8, 9 - top), 0.9, 0.9);
              }
              QPainterPath thumb;
              thumb.moveTo(12, 10.5);
              thumb.lineTo(14.2, 7.6);
              thumb.lineTo(15, 8.4);
              thumb.lineTo(12.2, 13);
              thumb.closeSubpath();
              p.drawPath(thumb);
          }}},
        {"hourglass",
         {"appointment-soon",
          [](QPainter& p) {
              strokeOnly(p);
              p.drawLine(QPointF(3.5, 1.8), QPointF(12.5, 1.8));
              p.drawLine(QPointF(3.5, 14.2), QPointF(12.5, 14.2));
              // The left half of the glass; the next line is its mirror image (4.5 becomes 11.5),
              // and the two meet at the neck in (8, 8).
              p.drawPolyline(QPolygonF{{QPointF(4.5, 1.8), QPointF(4.5, 4), QPointF(8, 8),
                                        QPointF(4.5, 12), QPointF(4.5, 14.2)}});
              p.drawPolyline(QPolygonF{{QPointF(11.5, 1.8), QPointF(11.5, 4), QPointF(8, 8),
                                        QPointF(11.5, 12), QPointF(11.5, 14.2)}});
          }}},
        {"mic", {"audio-input-microphone", [](QPainter& p) { microphone(p, false); }}},
        {"mic.circle",
         {"audio-input-microphone",
          [](QPainter& p) {
              strokeOnly(p);
              p.drawEllipse(QPointF(8, 8), 7, 7);
              // At 0.55 the microphone, 13 high, takes about 7 and leaves room inside the ring.
              scaled(p, 0.55, [](QPainter& q) { microphone(q, false); });
          }}},
        {"person.crop.circle",
         {"avatar-default", [](QPainter& p) { personInCircle(p, QPointF(8, 8), 7); }}},
        {"person.crop.circle.badge.checkmark",
         {"avatar-default",
          [](QPainter& p) {
              personBadge(p, [](QPainter& q) {
                  // The tick uses coordinates of the whole box, not of the badge, and has to stay
                  // within 4 of (12, 12) to show up white on the disc.
                  q.drawPolyline(
                      QPolygonF{{QPointF(10.2, 12.1), QPointF(11.5, 13.4), QPointF(13.9, 10.7)}});
              });
          }}},
        {"person.crop.circle.badge.exclamationmark",
         {"avatar-default",
          [](QPainter& p) {
              personBadge(p, [](QPainter& q) {
                  q.drawLine(QPointF(12, 9.8), QPointF(12, 12.4));
                  q.drawPoint(QPointF(12, 14.2));
              });
          }}},
        {"person.crop.circle.badge.xmark",
         {"avatar-default",
          [](QPainter& p) {
              personBadge(p, [](QPainter& q) {
                  q.drawLine(QPointF(10.5, 10.5), QPointF(13.5, 13.5));
                  q.drawLine(QPointF(13.5, 10.5), QPointF(10.5, 13.5));
              });
          }}},
        {"square.stack.3d.down.forward",
         {"folder",
          [](QPainter& p) {
              strokeOnly(p);
              p.drawRoundedRect(QRectF(2, 7, 12, 7.5), 1.5, 1.5);
              p.drawPolyline(QPolygonF{
                  {QPointF(3.2, 5.5), QPointF(3.2, 4.2), QPointF(12.8, 4.2), QPointF(12.8, 5.5)}});
              p.drawPolyline(QPolygonF{{QPointF(4.8, 2.2), QPointF(11.2, 2.2)}});
          }}},
        {"text.cursor",
         {"insert-text",
          [](QPainter& p) {
              strokeOnly(p);
              p.drawLine(QPointF(8, 2.5), QPointF(8, 13.5));
              p.drawLine(QPointF(5.5, 2), QPointF(10.5, 2));
              p.drawLine(QPointF(5.5, 14), QPointF(10.5, 14));
          }}},
        {"wrench.and.screwdriver",
         {"preferences-other",
          [](QPainter& p) {
              strokeOnly(p);
              // The screwdriver from the top left, its handle thicker.
              p.drawLine(QPointF(2.5, 2.5), QPointF(9, 9));
              // The thick pen is confined to the handle, so the wrench below gets the normal width
              // back.
              p.save();
              QPen handle = p.pen();
              handle.setWidthF(3);
              p.setPen(handle);
              p.drawLine(QPointF(10, 10), QPointF(13.5, 13.5));
              p.restore();
              // The wrench from the top right: a shaft and an open jaw.
              p.drawLine(QPointF(3, 13), QPointF(9.8, 6.2));
              // Starting at -150 degrees and running 270 ends at 120, which leaves a quarter of
              // the ring open on the left as the jaw.
              p.drawArc(QRectF(9, 1.5, 5.5, 5.5), -150 * 16, 270 * 16);
          }}},

        {"xmark",
         {"window-close",
          [](QPainter& p) {
              // Lines ignore the brush, so it can stay on here.
              p.drawLine(QPointF(4, 4), QPointF(12, 12));
              p.drawLine(QPointF(12, 4), QPointF(4, 12));
          }}},
        {"checkmark.seal", {"emblem-ok", [](QPainter& p) { seal(p, false); }}},
        {"checkmark.circle.fill",
         {"emblem-ok",
          [](QPainter& p) {
              p.setPen(Qt::NoPen);
              p.drawEllipse(QPointF(8, 8), 7, 7);
              p.setPen(QPen(Qt::white, 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin));
              strokeOnly(p);
              p.drawPolyline(QPolygonF{{QPointF(4.8, 8.2), QPointF(7, 10.4), QPointF(11.2, 5.8)}});
          }}},
        {"checkmark.seal.fill", {"emblem-ok", [](QPainter& p) { seal(p, true); }}},
        {"arrow.uturn.backward",
         {"edit-undo",
          [](QPainter& p) {
              strokeOnly(p);
              QPainterPath path;
              path.moveTo(4, 6);
              path.lineTo(10, 6);
              // The arc begins at the top of its box, (10, 6), just where the line above ended,
              // and runs clockwise to (10, 12), where the next line takes over.
              path.arcTo(QRectF(7, 6, 6, 6), 90, -180);
              path.lineTo(6, 12);
              p.drawPath(path);
              p.drawPolyline(QPolygonF{{QPointF(6.5, 3.5), QPointF(4, 6), QPointF(6.5, 8.5)}});
          }}},
        {"doc.on.doc",
         {"edit-copy",
          [](QPainter& p) {
              strokeOnly(p);
              p.drawRoundedRect(QRectF(5.5, 2.5, 8, 10), 1.5, 1.5);
              // Only the left and bottom edges of the rear page are drawn, as the front page would
              // cover the rest.
              p.drawPolyline(QPolygonF{{QPointF(3.5, 5), QPointF(3.5, 13.5), QPointF(10, 13.5)}});
          }}},
        {"translate",
         {"preferences-desktop-locale",
          [](QPainter& p) {
              strokeOnly(p);
              p.drawPolyline(QPolygonF{{QPointF(2, 12), QPointF(5, 3), QPointF(8, 12)}});
              p.drawLine(QPointF(3.2, 9), QPointF(6.8, 9));
              p.drawLine(QPointF(9, 5), QPointF(15, 5));
              p.drawLine(QPointF(12, 3.5), QPointF(12, 5));
              p.drawLine(QPointF(10, 13.5), QPointF(14, 6));
              p.drawLine(QPointF(11, 8), QPointF(14.5, 13));
          }}},
        {"icloud",
         {"weather-overcast",
          [](QPainter& p) {
              strokeOnly(p);
              QPainterPath path;
              path.moveTo(4.5, 12.5);
              // Three clockwise arcs form the left side, the top and the right side of the cloud.
              // arcTo joins each to the one before with a straight line, and closing the path
              // draws the flat base at y = 12.5.
              path.arcTo(QRectF(1.5, 6.5, 6, 6), 270, -180);
              path.arcTo(QRectF(4.5, 3, 7.5, 7.5), 160, -150);
              path.arcTo(QRectF(9.5, 6.5, 5.5, 6), 90, -180);
              path.closeSubpath();
              p.drawPath(path);
          }}},
        {"cpu",
         {"computer",
          [](QPainter& p) {
              strokeOnly(p);
              p.drawRoundedRect(QRectF(4, 4, 8, 8), 1.5, 1.5);
              p.drawRect(QRectF(6.5, 6.5, 3, 3));
              // Each value serves as x for the pins above and below and as y for those at the
              // sides, so three passes draw twelve pins.
              for (double x : {6.0, 8.0, 10.0}) {
                  p.drawLine(QPointF(x, 1.5), QPointF(x, 4));
                  p.drawLine(QPointF(x, 12), QPointF(x, 14.5));
                  p.drawLine(QPointF(1.5, x), QPointF(4, x));
                  p.drawLine(QPointF(12, x), QPointF(14.5, x));
              }
          }}},
        {"app",
         {"application-x-executable",
          [](QPainter& p) {
              strokeOnly(p);
              p.drawRoundedRect(QRectF(2.5, 2.5, 11, 11), 3, 3);
          }}},
        {"checkmark.shield",
         {"security-high",
          [](QPainter& p) {
              strokeOnly(p);
              QPainterPath path;
              path.moveTo(8, 1.5);
              path.lineTo(13.5, 3.5);
              path.cubicTo(13.5, 9, 11.5, 12.5, 8, 14.5);
              path.cubicTo(4.5, 12.5, 2.5, 9, 2.5, 3.5);
              path.closeSubpath();
              p.drawPath(path);
              p.drawPolyline(QPolygonF{{QPointF(5.5, 8), QPointF(7.3, 10), QPointF(10.8, 5.8)}});
          }}},
        {"wand.and.stars",
         {"tools-wizard",
          [](QPainter& p) {
              p.drawLine(QPointF(2.5, 13.5), QPointF(10, 6));
              p.drawLine(QPointF(12, 1.5), QPointF(12, 5.5));
              p.drawLine(QPointF(10, 3.5), QPointF(14, 3.5));
              p.drawLine(QPointF(5, 2.5), QPointF(5, 5.5));
              p.drawLine(QPointF(3.5, 4), QPointF(6.5, 4));
          }}},
        {"gearshape", {"preferences-system", gear}},
        {"gear", {"preferences-system", gear}},
        {"power",
         {"system-shutdown",
          [](QPainter& p) {
              strokeOnly(p);
              // From 120 degrees through 300 the arc ends at 60, leaving a gap of 60 degrees
              // centred on the top, where the upright line stands.
              p.drawArc(QRectF(2.5, 3, 11, 11), 120 * 16, 300 * 16);
              p.drawLine(QPointF(8, 1.5), QPointF(8, 8));
          }}},
        {"exclamationmark.triangle.fill",
         {"dialog-warning",
          [](QPainter& p) {
              QPainterPath triangle;
              triangle.moveTo(8, 1.5);
              triangle.lineTo(15, 14.5);
              triangle.lineTo(1, 14.5);
              triangle.closeSubpath();
              p.drawPath(triangle);
              p.save();
              // A new white pen for the mark; the triangle before it used pen and brush in the
              // symbol's colour, which rounds its corners.
              p.setPen(QPen(Qt::white, 1.6, Qt::SolidLine, Qt::RoundCap));
              p.drawLine(QPointF(8, 6), QPointF(8, 9.8));
              p.drawPoint(QPointF(8, 12.3));
              p.restore();
          }}},
        {"sparkles",
         {"starred",
          [](QPainter& p) {
              auto star = [&p](QPointF c, double r) {
                  QPainterPath path;
                  path.moveTo(c.x(), c.y() - r);
                  // With the centre as control point each side bends inwards, and its middle lies
                  // only a quarter of the radius from the centre on each axis: 1.375 for a radius
                  // of 5.5.
                  path.quadTo(c, QPointF(c.x() + r, c.y()));
                  path.quadTo(c, QPointF(c.x(), c.y() + r));
                  path.quadTo(c, QPointF(c.x() - r, c.y()));
                  path.quadTo(c, QPointF(c.x(), c.y() - r));
                  p.drawPath(path);
              };
              star(QPointF(6.5, 9), 5.5);
              star(QPointF(12.5, 3.5), 2.8);
          }}},
        {"lock.shield",
         {"security-high",
          [](QPainter& p) {
              strokeOnly(p);
              QPainterPath shield;
              shield.moveTo(8, 1.5);
              shield.lineTo(14, 3.5);
              shield.cubicTo(14, 10, 11, 13, 8, 14.8);
              shield.cubicTo(5, 13, 2, 10, 2, 3.5);
              shield.closeSubpath();
              p.drawPath(shield);
              // The outline needed the brush off; the lock's body is solid, so the brush comes
              // back in the pen's colour.
              p.setBrush(p.pen().color());
              p.drawRect(QRectF(5.8, 7.5, 4.4, 3.5));
              p.setBrush(Qt::NoBrush);
              // The upper half of an ellipse centred at y = 7.4, so the shackle's ends meet the
              // body, whose top is at 7.5.
              p.drawArc(QRectF(6.3, 5.2, 3.4, 4.4), 0, 180 * 16);
          }}},
        {"arrow.clockwise", {"view-refresh", [](QPainter& p) { circularArrow(p, 100, -300); }}},
        {"arrow.triangle.2.circlepath",
         {"system-software-update",
          [](QPainter& p) {
              // Two arcs of 150 degrees, half a turn apart, leave gaps of 30 degrees, and each has
              // its own arrowhead.
              circularArrow(p, 20, 150);
              circularArrow(p, 200, 150);
          }}},
        {"mic.fill",
         {"audio-input-microphone",
          [](QPainter& p) {
              p.drawRoundedRect(QRectF(5.5, 1.5, 5, 8.5), 2.5, 2.5);
              strokeOnly(p);
              p.drawArc(QRectF(3, 4, 10, 9), 180 * 16, 180 * 16);
              p.drawLine(QPointF(8, 13), QPointF(8, 15));
          }}},
        {"text.quote",
         {"format-justify-left",
          [](QPainter& p) {
              strokeOnly(p);
              p.drawLine(QPointF(2, 3.5), QPointF(2, 12.5));
              p.drawLine(QPointF(5, 4), QPointF(14, 4));
              p.drawLine(QPointF(5, 8), QPointF(14, 8));
              // The last line is shorter, like the end of a paragraph.
              p.drawLine(QPointF(5, 12), QPointF(11, 12));
          }}},
        {"arrow.right.doc.on.clipboard",
         {"edit-paste",
          [](QPainter& p) {
              strokeOnly(p);
              p.drawRoundedRect(QRectF(5.5, 2.5, 9, 12), 1.5, 1.5);
              p.drawLine(QPointF(8, 1.5), QPointF(12, 1.5));
              p.drawLine(QPointF(1, 8.5), QPointF(9.5, 8.5));
              p.drawPolyline(QPolygonF{{QPointF(7, 6), QPointF(9.5, 8.5), QPointF(7, 11)}});
          }}},
        {"keyboard",
         {"input-keyboard",
          [](QPainter& p) {
              strokeOnly(p);
              p.drawRoundedRect(QRectF(1, 4, 14, 9), 1.5, 1.5);
              for (double x : {4.0, 7.0, 10.0, 13.0}) {
                  // Taking off 0.5 puts the keys at 3.5, 6.5, 9.5 and 12.5, even around the middle
                  // at 8.
                  p.drawPoint(QPointF(x - 0.5, 6.8));
              }
              p.drawLine(QPointF(5, 10.2), QPointF(11, 10.2));
          }}},
        {"arrow.triangle.branch",
         {"vcs-branch",
          [](QPainter& p) {
              strokeOnly(p);
              p.drawLine(QPointF(8, 14.5), QPointF(8, 8));
              // Both arms leave the trunk at (8, 8); the two strokes after this draw an arrowhead
              // on each end.
              p.drawPolyline(QPolygonF{{QPointF(3.5, 3), QPointF(8, 8), QPointF(12.5, 3)}});
              p.drawPolyline(QPolygonF{{QPointF(3, 5.5), QPointF(3.5, 3), QPointF(6, 2.5)}});
              p.drawPolyline(QPolygonF{{QPointF(10, 2.5), QPointF(12.5, 3), QPointF(13, 5.5)}});
          }}},
        {"cloud.fill",
         {"weather-overcast",
          [](QPainter& p) {
              // The same outline as the icloud symbol, but with the brush left on, so it comes out
              // solid.
              QPainterPath path;
              path.moveTo(4.5, 12.5);
              path.arcTo(QRectF(1.5, 6.5, 6, 6), 270, -180);
              path.arcTo(QRectF(4.5, 3, 7.5, 7.5), 160, -150);
              path.arcTo(QRectF(9.5, 6.5, 5.5, 6), 90, -180);
              path.closeSubpath();
              p.drawPath(path);
          }}},
        // A laptop: the computer the local models run on.
        {"macbook.gen2",
         {"computer",
          [](QPainter& p) {
              strokeOnly(p);
              p.drawRoundedRect(QRectF(3, 3.5, 10, 7), 1, 1);
              p.drawLine(QPointF(1.5, 13), QPointF(14.5, 13));
          }}},
        {"mic.fill",
         {"audio-input-microphone",
          [](QPainter& p) {
              p.drawRoundedRect(QRectF(5.5, 1.5, 5, 8.5), 2.5, 2.5);
              strokeOnly(p);
              QPainterPath cup;
              cup.moveTo(3.5, 7.5);
              cup.arcTo(QRectF(3.5, 3.5, 9, 8.5), 180, 180);
              p.drawPath(cup);
              p.drawLine(QPointF(8, 12), QPointF(8, 14.5));
          }}},
        {"hand.tap",
         {"input-touchpad",
          [](QPainter& p) {
              strokeOnly(p);
              p.drawEllipse(QPointF(8, 4.5), 3, 3);
              p.drawLine(QPointF(8, 4.5), QPointF(8, 14));
              p.drawLine(QPointF(8, 9), QPointF(11.5, 9.5));
              p.drawLine(QPointF(11.5, 9.5), QPointF(11.5, 14));
          }}},
        {"exclamationmark.circle",
         {"dialog-error",
          [](QPainter& p) {
              strokeOnly(p);
              p.drawEllipse(QPointF(8, 8), 6.5, 6.5);
              p.drawLine(QPointF(8, 4.5), QPointF(8, 9));
              p.drawPoint(QPointF(8, 11.5));
          }}},
    };
    return table;
}

} // namespace

// An unknown name gives a null string, so a caller can tell it from a name in the table. Several
// symbols may share one theme name, as gear and gearshape do.
QString themeIconName(std::string_view systemName) {
    const auto found = symbols().find(systemName);
    return found == symbols().end() ? QString() : QString::fromLatin1(found->second.themeName);
}

namespace {

// Holds each unknown name once, in the order in which they were first drawn.
std::vector<std::string>& missingSymbols() {
    static std::vector<std::string> names;
    return names;
}

// What a name without a glyph shows: a dot, so that a gap in the table never leaves a blank.
void missingSymbol(QPainter& p) {
    p.setPen(Qt::NoPen);
    p.drawEllipse(QPointF(8, 8), 3, 3);
}

} // namespace

// Only looks the name up; unlike drawing, asking does not add an unknown name to the list.
bool hasSymbolGlyph(std::string_view systemName) {
    return symbols().find(systemName) != symbols().end();
}

// Returns the live list, not a copy, so it can grow while the caller holds the reference. It
// covers only names drawn so far.
const std::vector<std::string>& symbolsWithoutGlyph() {
    return missingSymbols();
}

QPixmap symbolGlyph(std::string_view systemName, const QColor& color, int side,
                    qreal devicePixelRatio) {
    // Ends before the lookup, so an unknown name asked for at size 0 is not recorded.
    if (side <= 0) {
        return {};
    }
    const auto found = symbols().find(systemName);
    if (found == symbols().end()) {
        auto& missing = missingSymbols();
        // Widgets repaint often, so the name is added only if it is not there yet.
        if (std::find(missing.begin(), missing.end(), systemName) == missing.end()) {
            missing.emplace_back(systemName);
        }
    }
    // The pixmap is made in device pixels: a side of 14 at a ratio of 1.5 gives 21. Once the ratio
    // is set, the painter works in logical units, so the scale below uses the side alone.
    QPixmap pixmap(QSize(side, side) * devicePixelRatio);
    pixmap.setDevicePixelRatio(devicePixelRatio);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    painter.scale(side / 16.0, side / 16.0);
    QPen pen(color, 1.6, Qt::SolidLine, Qt::RoundCap, Qt::RoundJoin);
    painter.setPen(pen);
    painter.setBrush(color);
    if (found == symbols().end()) {
        missingSymbol(painter);
    } else {
        found->second.draw(painter);
    }
    return pixmap;
}

// Unknown names are kept too, as a dot. The stored icon is handed out as a copy that shares its
// data, and with it the identity that Qt's cache goes by.
QIcon symbolIcon(std::string_view systemName, const QColor& color, int side) {
    // One icon per symbol, colour and size for the life of the program. Qt's pixmap cache keeps
    // what it draws of an icon under that icon's identity: a fresh icon for every view built
    // again (the review panel at every rewrite) would add its drawings to that cache each time,
    // and memory would climb until the cache's own limit.
    using Key = std::tuple<std::string, quint64, int>;
    static std::map<Key, QIcon, std::less<>> icons;
    // The colour enters with its alpha, so a faded version of a colour gets an icon of its own.
    const Key key{std::string(systemName), static_cast<quint64>(color.rgba64()), side};
    if (const auto found = icons.find(key); found != icons.end()) {
        return found->second;
    }
    QIcon icon;
    // One pixmap for normal screens and one at double density: a side of 14 gives 14 and 28
    // pixels.
    for (qreal ratio : {1.0, 2.0}) {
        icon.addPixmap(symbolGlyph(systemName, color, side, ratio));
    }
    icons.emplace(key, icon);
    return icon;
}

} // namespace murla::ui
