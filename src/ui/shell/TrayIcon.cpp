/*
 * Draws the tray's round badges and keeps the one shown in step with the state object. A symbol
 * name becomes a background colour and a glyph, an icon engine holding that pair paints the badge
 * at whatever size is requested, and the following function builds a fresh icon when the dictation
 * or writing-action state changes. A fresh icon starts with nothing drawn, so an icon replaced
 * before it is shown costs no painting.
 */
#include "ui/shell/TrayIcon.hpp"

#include "app/state/MurlaAppState.hpp"
#include "ui/design/Palette.hpp"
#include "ui/design/SymbolIcon.hpp"
#include "ui/shell/MurlaApp.hpp"

#include <QIconEngine>
#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

#include <algorithm>
#include <array>
#include <map>
#include <string>

namespace murla::ui {

namespace {

struct TrayLook {
    QColor background;
    // The symbol drawn in white on the background (kept: the badge is drawn when first shown).
    std::string glyph;
};

// The badge is already a disc, so circled symbols give up their own ring: "checkmark.circle.fill"
// becomes a plain "checkmark". A symbol without a case of its own keeps its name as the glyph, on
// the accent colour.
TrayLook trayLook(std::string_view symbol) {
    if (symbol == "mic.circle") {
        return {systemRed(), "mic.fill"};
    }
    if (symbol == "exclamationmark.triangle") {
        return {systemOrange(), "exclamationmark.triangle"};
    }
    if (symbol == "checkmark.circle" || symbol == "checkmark.circle.fill") {
        return {color(MurlaColor::accent), "checkmark"};
    }
    return {color(MurlaColor::accent), std::string(symbol)};
}

// For a side of 48 the inset is 3, the outline 2 wide and the glyph 28 (28.8 cut down), placed 10
// from each edge. For 16 the outline would be 0.67 wide and is held at 1.
QPixmap trayPixmap(const TrayLook& look, int side) {
    QPixmap pixmap(side, side);
    pixmap.fill(Qt::transparent);
    QPainter painter(&pixmap);
    painter.setRenderHint(QPainter::Antialiasing);
    // A round badge that reads on light and dark panels alike.
    const double inset = side / 16.0;
    const QRectF disc(inset, inset, side - 2 * inset, side - 2 * inset);
    painter.setPen(QPen(QColor(255, 255, 255, 200), std::max(1.0, side / 24.0)));
    painter.setBrush(look.background);
    painter.drawEllipse(disc);
    const int glyphSide = static_cast<int>(side * 0.6);
    const QPixmap glyph = symbolGlyph(look.glyph, Qt::white, glyphSide);
    painter.drawPixmap(QPointF((side - glyphSide) / 2.0, (side - glyphSide) / 2.0), glyph);
    return pixmap;
}

// The sizes trays use.
constexpr std::array kTraySides{16, 22, 24, 32, 48, 64};

// Draws the badge at a size when it is first asked for: a tray shows one size, and the icon
// changes on the main thread at every recording and review (and once while the program starts).
class TrayIconEngine final : public QIconEngine {
public:
    explicit TrayIconEngine(TrayLook look) : look_(std::move(look)) {}

    void paint(QPainter* painter, const QRect& rect, QIcon::Mode mode,
               QIcon::State state) override {
        painter->drawPixmap(rect, pixmap(rect.size(), mode, state));
    }

    // Badges are cached by side alone, as mode and state do not alter the drawing. A 40 by 24
    // request yields the 24 badge; an empty size yields a null pixmap.
    QPixmap pixmap(const QSize& size, QIcon::Mode, QIcon::State) override {
        const int side = std::min(size.width(), size.height());
        if (side <= 0) {
            return {};
        }
        auto drawn = drawn_.find(side);
        if (drawn == drawn_.end()) {
            drawn = drawn_.emplace(side, trayPixmap(look_, side)).first;
        }
        return drawn->second;
    }

    QSize actualSize(const QSize& size, QIcon::Mode, QIcon::State) override {
        const int side = std::min(size.width(), size.height());
        return {side, side};
    }

    QList<QSize> availableSizes(QIcon::Mode, QIcon::State) override {
        QList<QSize> sizes;
        for (const int side : kTraySides) {
            sizes.append(QSize(side, side));
        }
        return sizes;
    }

    QIconEngine* clone() const override { return new TrayIconEngine(*this); }
    QString key() const override { return QStringLiteral("murla-tray"); }

private:
    TrayLook look_;
    std::map<int, QPixmap> drawn_;
};

} // namespace

QIcon trayIcon(std::string_view symbol) {
    // QIcon takes ownership of the engine.
    return QIcon(new TrayIconEngine(trayLook(symbol)));
}

// The observers hold `state` by reference, so it must outlive the subscriptions. Each change
// rereads both values, because the symbol depends on the two together.
std::vector<Subscription> followTrayIcon(MurlaAppState& state,
                                         std::function<void(const QIcon&)> show) {
    auto refresh = [&state, show = std::move(show)] {
        show(trayIcon(
            MurlaApp::menuBarIconName(state.dictationState.value(), state.loopState.value())));
    };
    refresh();
    std::vector<Subscription> subscriptions;
    subscriptions.push_back(state.dictationState.observe(
        [refresh](const DictationLoopState&, const DictationLoopState&) { refresh(); }));
    subscriptions.push_back(state.loopState.observe(
        [refresh](const EditLoopState&, const EditLoopState&) { refresh(); }));
    return subscriptions;
}

} // namespace murla::ui
