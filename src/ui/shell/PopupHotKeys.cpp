#include "ui/shell/PopupHotKeys.hpp"

#include "app/hotkeys/GlobalHotkeyManager.hpp"
#include "ui/settings/HotkeyRecorder.hpp"

#include <QApplication>
#include <QKeyEvent>

namespace murla::ui {

PopupHotKeys::PopupHotKeys(GlobalHotkeyManager& hotkeys, QObject* parent)
    : QObject(parent), hotkeys_(hotkeys) {
    QCoreApplication::instance()->installEventFilter(this);
}

PopupHotKeys::~PopupHotKeys() {
    if (QCoreApplication* application = QCoreApplication::instance()) {
        application->removeEventFilter(this);
    }
}

bool PopupHotKeys::eventFilter(QObject* watched, QEvent* event) {
    // Without a popup the desktop's own grab sees the shortcut; answering here too would run the
    // action twice.
    if (event->type() != QEvent::KeyPress || QApplication::activePopupWidget() == nullptr) {
        return QObject::eventFilter(watched, event);
    }
    const auto& key = *static_cast<QKeyEvent*>(event);
    // The grab swallows a held key's repeats; so does this.
    if (key.isAutoRepeat()) {
        return QObject::eventFilter(watched, event);
    }
    const RecordedKey recorded = keyEventToHotkeyConfig(key);
    if (recorded.kind == RecordedKey::Kind::shortcut &&
        hotkeys_.handleChordWhileKeyboardHeld(recorded.config.keyChord())) {
        // Accepted as well: an ignored key press would travel on to the popup itself and be
        // filtered here a second time.
        event->accept();
        return true;
    }
    return QObject::eventFilter(watched, event);
}

} // namespace murla::ui
