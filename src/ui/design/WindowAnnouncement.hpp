#pragma once

// Telling screen readers where the user now is. A window the window manager activates is
// announced by Qt itself; a popup never is (X11 gives it the keyboard by a grab, not by
// activation), so a screen reader hears its objects appear but neither that a window opened nor
// which control has the keyboard. These announce such a window over the accessibility bus as an
// activated window is announced: the window becoming active, then its first control focused.

class QWidget;

namespace murla::ui {

// Makes `window` present itself to the accessibility bus as a window (a frame) under its title or
// accessible name; call from its constructor, before it first shows. Every top-level window of
// ours wants it, not only popups: Qt presents a plain top-level widget as a filler.
void markAnnouncedWindow(QWidget& window);

// Once `window` shows: it became the active window, and the first control in its tab order that
// takes the keyboard has it (its own focus, if it kept one from an earlier showing).
void announceWindowActivated(QWidget& window);

// Once `window` is hidden: it is no longer the active window.
void announceWindowDeactivated(QWidget& window);

// The control announceWindowActivated gives the keyboard to, or none.
QWidget* firstKeyboardControl(QWidget& window);

} // namespace murla::ui
