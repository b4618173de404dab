/*
 * Checks colours, fonts, icons and small widgets offscreen, mostly by reading back the pixels they
 * paint. A few palette entries are compared with literal RGB values, and the later tests then use
 * color() for the colours they expect. Painted widgets are grabbed through pixel() and judged with
 * near(), while the button style's values are compared without painting anything. The button tests
 * share ButtonRow, which shows a window and waits until it is exposed, so that the layout has
 * placed the buttons before a test reads a size or a pixel.
 */
#include "support/ui/OffscreenApplication.hpp"

#include "ui/design/DesignFont.hpp"
#include "ui/design/MellowButtonStyle.hpp"
#include "ui/design/MurlaMark.hpp"
#include "ui/design/Palette.hpp"
#include "ui/design/StatusDot.hpp"
#include "ui/design/SymbolIcon.hpp"

#include <gtest/gtest.h>

#include <QFontInfo>
#include <QHBoxLayout>
#include <QImage>
#include <QTest>

#include <algorithm>

namespace murla::ui {
namespace {

// Pixels are compared with a little room for antialiasing and colour rounding.
bool near(QColor actual, QColor expected, int tolerance = 3) {
    // The channels are judged one by one and alpha is left out, so transparent black passes for
    // opaque black. A check on transparency has to read alpha() itself. The bound is inclusive:
    // with the default tolerance an expected 79 accepts 76 to 82.
    return std::abs(actual.red() - expected.red()) <= tolerance &&
           std::abs(actual.green() - expected.green()) <= tolerance &&
           std::abs(actual.blue() - expected.blue()) <= tolerance;
}

// The widget is rendered anew at each call, so a state set just before, such as setDown(true),
// shows without running the event loop. The point counts image pixels, which match widget
// coordinates at a device pixel ratio of 1.
QColor pixel(QWidget& widget, QPoint at) {
    return widget.grab().toImage().pixelColor(at);
}

TEST(Palette, ColoursAreTheBrandSrgbValues) {
    EXPECT_EQ(color(MurlaColor::bg), QColor(0xF7, 0xF5, 0xF1));
    EXPECT_EQ(color(MurlaColor::ink), QColor(0x1F, 0x1B, 0x17));
    EXPECT_EQ(color(MurlaColor::accent2), QColor(0x3D, 0x5F, 0x3D));
    EXPECT_EQ(color(MurlaColor::garnetSoft), QColor(0xF4, 0xE4, 0xE0));
    // This entry has to be solid: near() ignores alpha, so the muted dot's colour check below
    // would not notice a see-through one.
    EXPECT_EQ(color(MurlaColor::inkGhost).alpha(), 255);
}

TEST(DesignFont, FractionalPointSizesBecomeThatManyPixels) {
    for (double points : {10.5, 12.5, 15.0}) {
        const QFont font = designFont(points);
        // pixelSize() is a whole number, so 10.5 can come back at best as 10 or 11. Both are
        // exactly 0.5 away, and the tolerance accepts rounding in either direction.
        EXPECT_NEAR(QFontInfo(font).pixelSize(), points, 0.5) << points;
    }
    // QFontInfo describes the font that was matched, not the one requested, so this also needs a
    // fixed-pitch font to be found where the test runs.
    EXPECT_TRUE(QFontInfo(designFont(10, QFont::Medium, FontDesign::monospaced)).fixedPitch());
}

TEST(SymbolIcon, KnownSymbolsDrawInTheirColourAndUnknownOnesAreListed) {
    const QImage glyph = symbolGlyph("checkmark", color(MurlaColor::garnet), 16).toImage();
    bool found = false;
    for (int y = 0; y < glyph.height() && !found; ++y) {
        for (int x = 0; x < glyph.width() && !found; ++x) {
            const QColor c = glyph.pixelColor(x, y);
            // Edge pixels are blended by antialiasing, so one fully opaque pixel in the right
            // colour is enough. Alpha is tested separately because near() does not look at it.
            found = c.alpha() == 255 && near(c, color(MurlaColor::garnet));
        }
    }
    EXPECT_TRUE(found);
    EXPECT_TRUE(hasSymbolGlyph("checkmark"));
    EXPECT_FALSE(hasSymbolGlyph("no.such.symbol"));
    EXPECT_TRUE(std::find(symbolsWithoutGlyph().begin(), symbolsWithoutGlyph().end(),
                          "checkmark") == symbolsWithoutGlyph().end());
    // An unknown name still draws something, and is listed for the screen checks to fail on.
    const QImage unknown = symbolGlyph("no.such.symbol", Qt::black, 16).toImage();
    EXPECT_GT(unknown.pixelColor(8, 8).alpha(), 0);
    EXPECT_FALSE(symbolIcon("no.such.symbol", Qt::black).isNull());
    // The name has been asked for twice by now, through symbolGlyph() and symbolIcon(), but the
    // list must hold it once.
    EXPECT_EQ(
        std::count(symbolsWithoutGlyph().begin(), symbolsWithoutGlyph().end(), "no.such.symbol"),
        1);
}

// A view built again asks for the same icons again: it gets the very same icon, so Qt's pixmap
// cache (which keys what it draws by the icon's identity) holds each drawing once instead of once
// per view built.
TEST(SymbolIcon, TheSameSymbolColourAndSizeIsOneIcon) {
    const QColor garnet = color(MurlaColor::garnet);
    // Copies of a QIcon share their cacheKey(), so equal keys mean the same icon and not just an
    // equal drawing. The three unequal checks vary size, colour and symbol in turn, which would
    // expose a lookup that leaves one of them out.
    const qint64 first = symbolIcon("checkmark", garnet, 16).cacheKey();
    EXPECT_EQ(symbolIcon("checkmark", garnet, 16).cacheKey(), first);
    EXPECT_NE(symbolIcon("checkmark", garnet, 12).cacheKey(), first);
    EXPECT_NE(symbolIcon("checkmark", Qt::black, 16).cacheKey(), first);
    EXPECT_NE(symbolIcon("xmark", garnet, 16).cacheKey(), first);
}

TEST(MellowButtonStyle, FillsBordersAndShadowsByKind) {
    const MellowButtonStyle primary{MellowButtonKind::primary};
    const MellowButtonStyle outline{MellowButtonKind::outline};
    const MellowButtonStyle ghost{MellowButtonKind::ghost};
    // The argument is the pressed state: background(true) of the ghost is bg2, the colour the
    // ghost test further down reads after setDown(true).
    EXPECT_EQ(primary.background(false), color(MurlaColor::accent));
    EXPECT_EQ(primary.background(true), color(MurlaColor::accent2));
    EXPECT_EQ(outline.background(false), color(MurlaColor::card));
    EXPECT_EQ(outline.background(true), color(MurlaColor::bg2));
    EXPECT_EQ(ghost.background(false).alpha(), 0);
    EXPECT_EQ(ghost.background(true), color(MurlaColor::bg2));
    EXPECT_EQ(outline.border(), color(MurlaColor::ruleStrong));
    // A kind without a border answers with no value at all, not with a transparent colour, so
    // absence is what gets tested.
    EXPECT_FALSE(primary.border());
    EXPECT_FALSE(ghost.border());
    EXPECT_DOUBLE_EQ(primary.shadowOpacity(false), 0.28);
    EXPECT_DOUBLE_EQ(primary.shadowOpacity(true), 0.18);
    EXPECT_DOUBLE_EQ(outline.shadowOpacity(false), 0);
    EXPECT_EQ(primary.foreground(), color(MurlaColor::card));
    EXPECT_EQ(ghost.foreground(), color(MurlaColor::inkSoft));
    EXPECT_DOUBLE_EQ(ghost.horizontalPadding(), 10);
    EXPECT_DOUBLE_EQ(outline.horizontalPadding(), 14);
}

// The buttons on a plain background, as the card shows them.
struct ButtonRow {
    // The window is held by value and is the parent of the three buttons, so it deletes them and
    // the pointers below are valid as long as the row lives.
    QWidget window;
    MellowButton* primary;
    MellowButton* outline;
    MellowButton* ghost;

    ButtonRow() {
        window.setAutoFillBackground(true);
        QPalette palette = window.palette();
        // White gives the pixel tests a known ground: an unfilled button shows 255 in each
        // channel, and a shadow shows as anything darker.
        palette.setColor(QPalette::Window, Qt::white);
        window.setPalette(palette);
        auto* layout = new QHBoxLayout(&window);
        // The margins leave window area under the buttons, where the shadow test reads its pixels.
        layout->setContentsMargins(20, 20, 20, 20);
        layout->setSpacing(30);
        primary = new MellowButton(MellowButtonKind::primary, QStringLiteral("Apply"), &window);
        outline = new MellowButton(MellowButtonKind::outline, QStringLiteral("Copy"), &window);
        ghost = new MellowButton(MellowButtonKind::ghost, QStringLiteral("Reject"), &window);
        layout->addWidget(primary);
        layout->addWidget(outline);
        layout->addWidget(ghost);
        window.show();
        // A constructor cannot use the ASSERT macros, since they return from the function, so a
        // window that is not exposed is recorded as a failure and the test goes on.
        EXPECT_TRUE(QTest::qWaitForWindowExposed(&window));
    }
};

TEST(MellowButton, GhostShowsAFillOnlyWhilePressed) {
    ButtonRow row;
    // The ghost's horizontal padding is 10, so x = 4 lies left of the text, on the fill.
    const QPoint inside(4, row.ghost->height() / 2);
    EXPECT_TRUE(near(pixel(*row.ghost, inside), Qt::white));
    row.ghost->setDown(true);
    EXPECT_TRUE(near(pixel(*row.ghost, inside), color(MurlaColor::bg2)));
}

TEST(MellowButton, OutlineKeepsItsBorderWhenPressedAndThePrimaryHasNone) {
    ButtonRow row;
    const QPoint edge(0, row.outline->height() / 2);
    // Column 0 is the outermost one, where the border is blended by antialiasing, hence the wide
    // tolerance of 40.
    EXPECT_TRUE(near(pixel(*row.outline, edge), color(MurlaColor::ruleStrong), 40));
    row.outline->setDown(true);
    EXPECT_TRUE(near(pixel(*row.outline, edge), color(MurlaColor::ruleStrong), 40));
    // Reading the fill as well proves that the button was drawn pressed, so the border check above
    // did not pass on an unchanged picture.
    EXPECT_TRUE(
        near(pixel(*row.outline, QPoint(4, row.outline->height() / 2)), color(MurlaColor::bg2)));
    EXPECT_TRUE(near(pixel(*row.primary, QPoint(0, row.primary->height() / 2)),
                     color(MurlaColor::accent), 40));
}

TEST(MellowButton, OnlyThePrimaryCastsAShadowBelowIt) {
    ButtonRow row;
    // The whole window is grabbed because the shadow lies outside the button's own rectangle. A
    // child's geometry() is in the window's coordinates, so it can index this image directly.
    const QImage image = row.window.grab().toImage();
    const auto below = [&](MellowButton* button) {
        const QRect geometry = button->geometry();
        // QRect::bottom() is the last row inside the rectangle. A button at y = 20 with height 30
        // has bottom 49, and row 53 is read, the fourth one below it.
        return image.pixelColor(geometry.center().x(), geometry.bottom() + 4);
    };
    const QColor underPrimary = below(row.primary);
    EXPECT_LT(underPrimary.red(), 250);
    // A grey shadow would have equal channels; more green than red shows that the shadow is
    // tinted.
    EXPECT_GT(underPrimary.green(), underPrimary.red());
    EXPECT_TRUE(near(below(row.outline), Qt::white, 1));
    EXPECT_TRUE(near(below(row.ghost), Qt::white, 1));
}

// Pixels that change by more than a glance can miss when the button takes the keyboard focus.
int pixelsTheFocusChanges(QWidget& button) {
    // The window hands its first button the focus when it is activated.
    button.clearFocus();
    const QImage before = button.grab().toImage();
    // The reason is the one the Tab key gives, so a ring drawn just for keyboard focus appears as
    // well.
    button.setFocus(Qt::TabFocusReason);
    const QImage after = button.grab().toImage();
    button.clearFocus();
    int changed = 0;
    for (int y = 0; y < before.height(); ++y) {
        for (int x = 0; x < before.width(); ++x) {
            const QColor a = before.pixelColor(x, y);
            const QColor b = after.pixelColor(x, y);
            const int difference = std::abs(a.red() - b.red()) + std::abs(a.green() - b.green()) +
                                   std::abs(a.blue() - b.blue());
            // The three channel differences are summed. A shift of 30 in each gives 90 and is not
            // counted, while 31 in each gives 93 and is.
            changed += difference > 90 ? 1 : 0;
        }
    }
    return changed;
}

TEST(MellowButton, EveryKindShowsARingWhileItHasTheKeyboardFocus) {
    ButtonRow row;
    row.window.activateWindow();
    // In an inactive window setFocus() is only remembered for later, so no ring would be painted
    // and the count would mean nothing.
    ASSERT_TRUE(QTest::qWaitForWindowActive(&row.window));
    for (MellowButton* button : {row.primary, row.outline, row.ghost}) {
        SCOPED_TRACE(button->text().toStdString());
        // At least a ring one pixel wide along the button's two long edges.
        EXPECT_GE(pixelsTheFocusChanges(*button), button->width());
    }
}

TEST(StatusDot, HaloIsSixLargerThanTheDotAndMutedHasNone) {
    StatusDot good(StatusDot::Kind::good, 8);
    // A dot of 8 plus 6 makes 14, which leaves a halo 3 pixels wide on each side. The dot spans 3
    // to 11, so (7, 7) is its centre and (7, 1) lies in the halo above it.
    EXPECT_EQ(good.sizeHint(), QSize(14, 14));
    good.show();
    EXPECT_TRUE(near(pixel(good, QPoint(7, 7)), color(MurlaColor::accent)));
    EXPECT_TRUE(near(pixel(good, QPoint(7, 1)), color(MurlaColor::accentSoft)));

    StatusDot warning(StatusDot::Kind::warning, 8);
    warning.show();
    EXPECT_TRUE(near(pixel(warning, QPoint(7, 7)), color(MurlaColor::garnet)));
    EXPECT_TRUE(near(pixel(warning, QPoint(7, 1)), color(MurlaColor::garnetSoft)));

    StatusDot muted(StatusDot::Kind::muted, 8);
    // Without this the grab would be filled with the window's background, and the alpha of an
    // unpainted pixel could not be 0.
    muted.setAttribute(Qt::WA_TranslucentBackground);
    muted.show();
    EXPECT_TRUE(near(pixel(muted, QPoint(7, 7)), color(MurlaColor::inkGhost)));
    EXPECT_EQ(muted.grab().toImage().pixelColor(7, 1).alpha(), 0);
}

TEST(MurlaMark, LetterAndCornersScaleWithTheSide) {
    MurlaMark mark(28, color(MurlaColor::card), color(MurlaColor::accent));
    // The letter is 0.52 of the side and the corner radius 0.28 of it: 28 gives 14.56 and 7.84.
    EXPECT_DOUBLE_EQ(mark.letterPointSize(), 14.56);
    EXPECT_DOUBLE_EQ(mark.cornerRadius(), 7.84);
    EXPECT_EQ(mark.sizeHint(), QSize(28, 28));
    mark.show();
    // The middle of the top edge is clear of the rounded corners, which end at x = 7.84 and begin
    // again at 20.16.
    EXPECT_TRUE(near(pixel(mark, QPoint(14, 2)), color(MurlaColor::accent)));
}

} // namespace
} // namespace murla::ui
