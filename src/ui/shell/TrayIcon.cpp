#include "ui/shell/TrayIcon.hpp"

#include "app/state/MurlaAppState.hpp"
#include "ui/design/Palette.hpp"
#include "ui/design/SymbolIcon.hpp"
#include "ui/shell/MurlaApp.hpp"

#include <QPainter>
#include <QPainterPath>
#include <QPixmap>

#include <algorithm>

namespace murla::ui {

namespace {

struct TrayLook {
    QColor background;
    // The symbol drawn in white on the background.
    std::string_view glyph;
};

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
    return {color(MurlaColor::accent), symbol};
}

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

} // namespace

QIcon trayIcon(std::string_view symbol) {
    const TrayLook look = trayLook(symbol);
    QIcon icon;
    for (int side : {16, 22, 24, 32, 48, 64}) {
        icon.addPixmap(trayPixmap(look, side));
    }
    return icon;
}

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
