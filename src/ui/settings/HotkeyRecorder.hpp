#pragma once

// The shortcut recorder: an invisible 1×1 widget that exists only while a shortcut is being
// recorded, holds the keyboard, and turns the next key press into a stored shortcut. It takes the
// key before the window's own shortcuts do (Ctrl+Q does not quit while recording) and keeps Tab
// and Shift+Tab for itself.

#include "app/hotkeys/HotkeyConfig.hpp"

#include <QWidget>

#include <functional>
#include <optional>

class QKeyEvent;

namespace murla::ui {

// What one key press means to the recorder.
struct RecordedKey {
    enum class Kind {
        cancel,   // Escape, with any modifiers
        shortcut, // a valid global shortcut
        rejected, // beeps: no Super, Alt or Control, or a key without a stored code
        ignored,  // a modifier pressed on its own, on the way to a chord
    };
    Kind kind = Kind::rejected;
    HotkeyConfig config;

    bool operator==(const RecordedKey&) const = default;
};

// The key's stored code comes from its X keysym (the native virtual key under xcb) through the
// same table the hot-key registrar uses; events without one (offscreen, synthetic) fall back to
// the Qt key. Super counts as Command, Alt as Option.
RecordedKey keyEventToHotkeyConfig(const QKeyEvent& event);

class HotkeyRecorder : public QWidget {
    Q_OBJECT

public:
    HotkeyRecorder(std::function<void(HotkeyConfig)> onCapture, std::function<void()> onCancel,
                   std::function<void()> beep, QWidget* parent = nullptr);

    // Asks for the keyboard on the next turn of the event loop (after insertion and on each
    // refresh of the pane).
    void requestFocusSoon();

protected:
    bool event(QEvent* event) override;
    bool focusNextPrevChild(bool next) override;

private:
    void handleKey(QKeyEvent& event);

    std::function<void(HotkeyConfig)> onCapture_;
    std::function<void()> onCancel_;
    std::function<void()> beep_;
};

} // namespace murla::ui
