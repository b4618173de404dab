#pragma once

// The screens as the panel placement sees them: Qt's geometry (top-left origin, y down) mirrored
// against the primary screen (the first of Qt's list) into window coordinates (y up), and back.

#include "app/review/RewritePreviewPanelGeometry.hpp"

#include <QRect>

#include <vector>

namespace murla::ui {

PanelRect panelRect(const QRect& rect);

// Frames and available geometries of Qt's screens, in window coordinates, primary first.
std::vector<PanelScreen> panelScreens();

// A frame in window coordinates as a Qt geometry, mirrored against the primary screen's frame
// (the same in both systems); without screens it is taken as it is.
QRect qtGeometry(const PanelRect& windowFrame);
QRect qtGeometry(const PanelRect& windowFrame, const PanelRect& primaryFrame);

} // namespace murla::ui
