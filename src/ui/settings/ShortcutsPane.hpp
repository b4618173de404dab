#pragma once

// The Shortcuts pane: one row per global shortcut with its current chord, "Change" to record a
// new one, a reset button per row, "Reset All", and the information and error lines.
//
// While a recording runs the pane holds a suspension of the hot-key registrations: the desktop
// grabs a registered chord before any window sees it, so without it recording Dictate's chord
// would start a dictation and "already used" could never show. The grabs come back when the
// recording ends or the pane goes away.

#include "app/hotkeys/GlobalHotkeyManager.hpp"
#include "app/settings/ShortcutsPaneState.hpp"
#include "base/Published.hpp"

#include <QWidget>

#include <functional>
#include <optional>
#include <vector>

class QLabel;
class QPushButton;
class QToolButton;
class QVBoxLayout;

namespace murla::ui {

class HotkeyRecorder;

class ShortcutsPane : public QWidget {
    Q_OBJECT

public:
    // `hotkeys` must outlive the pane. `beep` sounds for a refused key (QApplication::beep when
    // empty).
    ShortcutsPane(GlobalHotkeyManager& hotkeys, std::function<void()> beep,
                  QWidget* parent = nullptr);
    ~ShortcutsPane() override;

    const ShortcutsPaneState& state() const { return state_; }
    HotkeyRecorder* recorder() const { return recorder_; }

    // The row actions, as their buttons run them.
    void change(std::string_view key);
    void reset(std::string_view key);
    void resetAll();
    void applyRecordedHotkey(const HotkeyConfig& config, const std::string& key);
    void cancelRecording();

private:
    struct Row {
        std::string key;
        QLabel* shortcut = nullptr;
        QPushButton* change = nullptr;
        QToolButton* reset = nullptr;
    };

    void setState(ShortcutsPaneState state);
    void refresh();
    void syncRecorder();

    GlobalHotkeyManager& hotkeys_;
    std::function<void()> beep_;
    ShortcutsPaneState state_;
    std::vector<Row> rows_;
    QVBoxLayout* section_ = nullptr;
    QLabel* message_ = nullptr;
    QLabel* error_ = nullptr;
    HotkeyRecorder* recorder_ = nullptr;
    std::optional<GlobalHotkeyManager::Suspension> suspension_;
    Subscription hotkeysChanged_;
};

} // namespace murla::ui
