/*
 * Converts between Qt's screen rectangles and the frames used for panel placement, with the full
 * geometry of the first screen as the mirror in both directions.
 */
#include "ui/review/PanelScreens.hpp"

#include "app/review/RewritePreviewPanelPlacement.hpp"

#include <QGuiApplication>
#include <QScreen>

#include <cmath>

namespace murla::ui {

namespace {

std::optional<PanelRect> primaryFrame() {
    const auto screens = QGuiApplication::screens();
    // Without a screen there is nothing to mirror against: panelScreens then returns an empty list
    // and qtGeometry leaves the frame unflipped.
    if (screens.isEmpty()) {
        return std::nullopt;
    }
    return panelRect(screens.first()->geometry());
}

} // namespace

PanelRect panelRect(const QRect& rect) {
    return {double(rect.x()), double(rect.y()), double(rect.width()), double(rect.height())};
}

std::vector<PanelScreen> panelScreens() {
    std::vector<PanelScreen> result;
    const auto primary = primaryFrame();
    if (!primary) {
        return result;
    }
    // The available area is mirrored against the full primary frame too, so both rectangles of a
    // screen share one origin.
    for (const QScreen* screen : QGuiApplication::screens()) {
        result.push_back(
            {RewritePreviewPanelPlacement::flipped(panelRect(screen->geometry()), *primary),
             RewritePreviewPanelPlacement::flipped(panelRect(screen->availableGeometry()),
                                                   *primary)});
    }
    return result;
}

QRect qtGeometry(const PanelRect& windowFrame) {
    const auto primary = primaryFrame();
    return primary
               ? qtGeometry(windowFrame, *primary)
               : QRect(int(std::lround(windowFrame.x)), int(std::lround(windowFrame.y)),
                       int(std::lround(windowFrame.width)), int(std::lround(windowFrame.height)));
}

QRect qtGeometry(const PanelRect& windowFrame, const PanelRect& primaryFrame) {
    const PanelRect rect = RewritePreviewPanelPlacement::flipped(windowFrame, primaryFrame);
    // Position and size are rounded separately, halves away from zero: x 10.5 with width 99.5
    // becomes 11 and 100.
    return QRect(int(std::lround(rect.x)), int(std::lround(rect.y)), int(std::lround(rect.width)),
                 int(std::lround(rect.height)));
}

} // namespace murla::ui
