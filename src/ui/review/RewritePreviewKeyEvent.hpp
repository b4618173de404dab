#pragma once

// A Qt key press as the review panel understands it. In our own windows Control plays the part of
// the Mac's Command key, so Ctrl+C copies and Ctrl+Return applies; Alt is Option and the Super
// (Meta) key is Control. Keypad and other modifier bits are ignored, so keypad Enter is Return.

#include "app/review/RewritePreviewKeyboardRouter.hpp"

class QKeyEvent;

namespace murla::ui {

RewritePreviewKeyboardEvent rewritePreviewKeyboardEvent(const QKeyEvent& event);

} // namespace murla::ui
