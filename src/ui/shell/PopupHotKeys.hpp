#pragma once

// While one of our popups shows (the popover, the tray menu, a drop-down list), it holds the whole
// keyboard the way every popup under X does, and the desktop never sees the global shortcuts the
// user types: the Dictate key could neither start nor stop a take with the popover open. This
// filter watches the keys such a popup receives and hands the chords of the registered shortcuts
// to the hot-key manager, which runs their actions as the desktop's grab would have.

#include <QObject>

namespace murla {
class GlobalHotkeyManager;
}

namespace murla::ui {

class PopupHotKeys : public QObject {
    Q_OBJECT

public:
    // Watches every key of the application from now on; `hotkeys` must outlive the object.
    explicit PopupHotKeys(GlobalHotkeyManager& hotkeys, QObject* parent = nullptr);
    ~PopupHotKeys() override;
    PopupHotKeys(const PopupHotKeys&) = delete;
    PopupHotKeys& operator=(const PopupHotKeys&) = delete;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    GlobalHotkeyManager& hotkeys_;
};

} // namespace murla::ui
