/*
 * Classifies key presses and hands the outcome to the recorder's owner. A press enters through
 * event(), goes to handleKey, and is judged by keyEventToHotkeyConfig, a free function that needs
 * no widget and keeps no state. Depending on the result, at most one of the three callbacks runs.
 * The recorder does not end itself: after a capture or a cancel it goes on listening until its
 * owner takes it away.
 */
#include "ui/settings/HotkeyRecorder.hpp"

#include "app/hotkeys/HotkeyKeyNames.hpp"
#include "platform/KeysymTable.hpp"

#include <QKeyEvent>
#include <QPointer>
#include <QTimer>

#include <array>
#include <utility>

namespace murla::ui {

namespace {

// Must equal the code stored for Qt::Key_Escape in the table below, since the cancel test compares
// against it.
constexpr std::uint32_t kEscapeCode = 53;

// The Qt keys of the same stored codes, for events that carry no keysym.
std::optional<std::uint32_t> virtualKeyForQtKey(int key) {
    // Several Qt keys may share one code: Return and Enter both give 36, and Tab and Backtab both
    // give 48 because Qt reports Shift+Tab as Backtab. The reverse must not happen, as the scan
    // stops at the first match and a second entry for the same Qt key would never be reached.
    static constexpr std::pair<int, std::uint32_t> table[] = {
        {Qt::Key_A, 0},           {Qt::Key_S, 1},          {Qt::Key_D, 2},
        {Qt::Key_F, 3},           {Qt::Key_H, 4},          {Qt::Key_G, 5},
        {Qt::Key_Z, 6},           {Qt::Key_X, 7},          {Qt::Key_C, 8},
        {Qt::Key_V, 9},           {Qt::Key_B, 11},         {Qt::Key_Q, 12},
        {Qt::Key_W, 13},          {Qt::Key_E, 14},         {Qt::Key_R, 15},
        {Qt::Key_Y, 16},          {Qt::Key_T, 17},         {Qt::Key_1, 18},
        {Qt::Key_2, 19},          {Qt::Key_3, 20},         {Qt::Key_4, 21},
        {Qt::Key_6, 22},          {Qt::Key_5, 23},         {Qt::Key_Equal, 24},
        {Qt::Key_9, 25},          {Qt::Key_7, 26},         {Qt::Key_Minus, 27},
        {Qt::Key_8, 28},          {Qt::Key_0, 29},         {Qt::Key_BracketRight, 30},
        {Qt::Key_O, 31},          {Qt::Key_U, 32},         {Qt::Key_BracketLeft, 33},
        {Qt::Key_I, 34},          {Qt::Key_P, 35},         {Qt::Key_Return, 36},
        {Qt::Key_Enter, 36},      {Qt::Key_L, 37},         {Qt::Key_J, 38},
        {Qt::Key_Apostrophe, 39}, {Qt::Key_K, 40},         {Qt::Key_Semicolon, 41},
        {Qt::Key_Backslash, 42},  {Qt::Key_Comma, 43},     {Qt::Key_Slash, 44},
        {Qt::Key_N, 45},          {Qt::Key_M, 46},         {Qt::Key_Period, 47},
        {Qt::Key_Tab, 48},        {Qt::Key_Backtab, 48},   {Qt::Key_Space, 49},
        {Qt::Key_QuoteLeft, 50},  {Qt::Key_Backspace, 51}, {Qt::Key_Escape, 53},
        {Qt::Key_Meta, 55},       {Qt::Key_Super_L, 55},   {Qt::Key_Super_R, 54},
        {Qt::Key_Shift, 56},      {Qt::Key_CapsLock, 57},  {Qt::Key_Alt, 58},
        {Qt::Key_Control, 59},    {Qt::Key_AltGr, 61},     {Qt::Key_F5, 96},
        {Qt::Key_F6, 97},         {Qt::Key_F7, 98},        {Qt::Key_F3, 99},
        {Qt::Key_F8, 100},        {Qt::Key_F9, 101},       {Qt::Key_F11, 103},
        {Qt::Key_F10, 109},       {Qt::Key_F12, 111},      {Qt::Key_Home, 115},
        {Qt::Key_PageUp, 116},    {Qt::Key_Delete, 117},   {Qt::Key_F4, 118},
        {Qt::Key_End, 119},       {Qt::Key_F2, 120},       {Qt::Key_PageDown, 121},
        {Qt::Key_F1, 122},        {Qt::Key_Left, 123},     {Qt::Key_Right, 124},
        {Qt::Key_Down, 125},      {Qt::Key_Up, 126},
    };
    for (const auto& [qtKey, code] : table) {
        if (qtKey == key) {
            return code;
        }
    }
    return std::nullopt;
}

// Carries over just these four flags, so others that Qt may set, such as the keypad flag, do not
// become part of the stored shortcut.
KeyModifiers heldModifiers(Qt::KeyboardModifiers modifiers) {
    KeyModifiers held;
    if (modifiers.testFlag(Qt::ControlModifier)) {
        held = held | KeyModifier::control;
    }
    if (modifiers.testFlag(Qt::AltModifier)) {
        held = held | KeyModifier::alt;
    }
    if (modifiers.testFlag(Qt::ShiftModifier)) {
        held = held | KeyModifier::shift;
    }
    // Qt reports the Super key as Meta under X11.
    if (modifiers.testFlag(Qt::MetaModifier)) {
        held = held | KeyModifier::super;
    }
    return held;
}

} // namespace

// The order of the tests decides the result: cancel, no code, lone modifier, invalid chord,
// shortcut. For example, Ctrl+K without a keysym finds code 40 in the Qt table, gets the control
// modifier, and is then checked as a chord.
RecordedKey keyEventToHotkeyConfig(const QKeyEvent& event) {
    std::optional<std::uint32_t> code;
    // A keysym, once present, is decisive: if its lookup finds nothing, the Qt key is not tried as
    // a second source.
    if (const quint32 keysym = event.nativeVirtualKey(); keysym != 0) {
        code = virtualKeyForKeysym(keysym);
    } else {
        code = virtualKeyForQtKey(event.key());
    }
    // Tested before the missing-code case, so that Escape cancels even when no code was found for
    // it. An empty optional compares unequal to the constant.
    if (code == kEscapeCode || event.key() == Qt::Key_Escape) {
        return {RecordedKey::Kind::cancel, {}};
    }
    if (!code) {
        return {RecordedKey::Kind::rejected, {}};
    }
    const HotkeyConfig config{*code,
                              HotkeyConfig::carbonModifiers(heldModifiers(event.modifiers()))};
    // Must come before the validity test, or pressing Ctrl on the way to Ctrl+K could be answered
    // with a beep.
    if (isModifierOnlyKeyCode(*code)) {
        return {RecordedKey::Kind::ignored, config};
    }
    if (!config.isValidGlobalShortcut()) {
        return {RecordedKey::Kind::rejected, config};
    }
    return {RecordedKey::Kind::shortcut, config};
}

HotkeyRecorder::HotkeyRecorder(std::function<void(HotkeyConfig)> onCapture,
                               std::function<void()> onCancel, std::function<void()> beep,
                               QWidget* parent)
    : QWidget(parent), onCapture_(std::move(onCapture)), onCancel_(std::move(onCancel)),
      beep_(std::move(beep)) {
    setObjectName(QStringLiteral("hotkeyRecorder"));
    setFixedSize(1, 1);
    setFocusPolicy(Qt::StrongFocus);
    // Invisible to screen readers: the message line says what to do.
    setAccessibleName(QString());
    // Deferred because the owner usually has still to insert the new widget into its window when
    // the constructor runs.
    requestFocusSoon();
}

// The zero timer fires once control is back in the event loop. Passing this as its context drops
// the call if the recorder is destroyed first.
void HotkeyRecorder::requestFocusSoon() {
    QPointer<HotkeyRecorder> self(this);
    QTimer::singleShot(0, this, [self] {
        if (self && self->window() != nullptr) {
            self->setFocus(Qt::OtherFocusReason);
        }
    });
}

// Key presses are caught here rather than in keyPressEvent because QWidget::event treats Tab and
// Shift+Tab as focus moves before it calls that handler.
bool HotkeyRecorder::event(QEvent* event) {
    switch (event->type()) {
    case QEvent::ShortcutOverride:
        // Claim every key before the window's shortcuts see it; it then arrives as a KeyPress.
        event->accept();
        return true;
    case QEvent::KeyPress:
        handleKey(*static_cast<QKeyEvent*>(event));
        return true;
    // Swallowed so that the release of a recorded key does not travel on to the parent widget.
    case QEvent::KeyRelease:
        event->accept();
        return true;
    default:
        return QWidget::event(event);
    }
}

// Returning false tells Qt that focus did not move, so the keyboard stays with the recorder.
bool HotkeyRecorder::focusNextPrevChild(bool) {
    return false;
}

// The event is accepted whatever the verdict, so a rejected key does not reach the parent either.
void HotkeyRecorder::handleKey(QKeyEvent& event) {
    event.accept();
    const RecordedKey key = keyEventToHotkeyConfig(event);
    switch (key.kind) {
    case RecordedKey::Kind::cancel:
        if (onCancel_) {
            onCancel_();
        }
        break;
    case RecordedKey::Kind::shortcut:
        if (onCapture_) {
            onCapture_(key.config);
        }
        break;
    // The recorder stays focused after the beep, and the next press is judged afresh.
    case RecordedKey::Kind::rejected:
        if (beep_) {
            beep_();
        }
        break;
    case RecordedKey::Kind::ignored:
        break;
    }
}

} // namespace murla::ui
