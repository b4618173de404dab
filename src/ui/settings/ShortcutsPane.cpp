/*
 * Shows the global shortcuts as rows and lets the user record or reset them. Most actions compute
 * a new ShortcutsPaneState with the shortcuts_pane functions and pass it to setState(), which
 * stores it, brings the recorder and the suspension in line with it, and then rewrites the labels.
 * The chords themselves stay in the hotkey manager; a change there reaches the rows through an
 * observer that calls refresh().
 */
#include "ui/settings/ShortcutsPane.hpp"

#include "ui/design/Palette.hpp"
#include "ui/design/SymbolIcon.hpp"
#include "ui/settings/HotkeyRecorder.hpp"
#include "ui/settings/SettingsWidgets.hpp"

#include <QApplication>
#include <QFontDatabase>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QToolButton>
#include <QVBoxLayout>

#include <utility>

namespace murla::ui {

ShortcutsPane::ShortcutsPane(GlobalHotkeyManager& hotkeys, std::function<void()> beep,
                             QWidget* parent)
    : QWidget(parent), hotkeys_(hotkeys), beep_(std::move(beep)) {
    if (!beep_) {
        beep_ = [] { QApplication::beep(); };
    }
    setObjectName(QStringLiteral("shortcutsPane"));
    auto* outer = new QVBoxLayout(this);
    auto* title = new QLabel(QStringLiteral("Shortcuts"), this);
    QFont titleFont = title->font();
    titleFont.setBold(true);
    titleFont.setPointSizeF(titleFont.pointSizeF() * 1.3);
    title->setFont(titleFont);
    outer->addWidget(title);

    auto* group = new QGroupBox(QStringLiteral("Actions"), this);
    section_ = new QVBoxLayout(group);
    for (std::string_view key : kShortcutActionKeys) {
        Row row;
        row.key = std::string(key);
        auto* line = new QHBoxLayout();
        line->setSpacing(12);
        auto* label = new QLabel(qs(shortcutLabel(key)), group);
        label->setMinimumWidth(140);
        label->setObjectName(qs("shortcutLabel." + row.key));
        line->addWidget(label);
        row.shortcut = new QLabel(group);
        row.shortcut->setObjectName(qs("shortcutText." + row.key));
        row.shortcut->setFont(QFontDatabase::systemFont(QFontDatabase::FixedFont));
        row.shortcut->setForegroundRole(QPalette::PlaceholderText);
        line->addWidget(row.shortcut);
        line->addStretch(1);
        row.change = new QPushButton(group);
        row.change->setObjectName(qs("change." + row.key));
        row.change->setAccessibleName(qs("Change " + shortcutLabel(key)));
        line->addWidget(row.change);
        row.reset = new QToolButton(group);
        row.reset->setObjectName(qs("reset." + row.key));
        row.reset->setIcon(symbolIcon("arrow.counterclockwise", color(MurlaColor::inkSoft)));
        row.reset->setToolTip(qs("Reset " + shortcutLabel(key)));
        row.reset->setAccessibleName(qs("Reset " + shortcutLabel(key)));
        line->addWidget(row.reset);
        section_->addLayout(line);
        // The handlers capture their own copy of the key, since `row` ends with this iteration and
        // they run long after it.
        const std::string rowKey = row.key;
        connect(row.change, &QPushButton::clicked, this, [this, rowKey] { change(rowKey); });
        connect(row.reset, &QToolButton::clicked, this, [this, rowKey] { reset(rowKey); });
        rows_.push_back(row);
    }
    message_ = new QLabel(group);
    message_->setObjectName(QStringLiteral("hotkeyMessage"));
    message_->setWordWrap(true);
    message_->setForegroundRole(QPalette::PlaceholderText);
    section_->addWidget(message_);
    error_ = new QLabel(group);
    error_->setObjectName(QStringLiteral("hotkeyError"));
    error_->setWordWrap(true);
    error_->setStyleSheet(QStringLiteral("color: #d70015;"));
    section_->addWidget(error_);
    auto* resetAllButton = new QPushButton(QStringLiteral("Reset All"), group);
    resetAllButton->setObjectName(QStringLiteral("resetAll"));
    connect(resetAllButton, &QPushButton::clicked, this, [this] { resetAll(); });
    auto* resetLine = new QHBoxLayout();
    resetLine->addWidget(resetAllButton);
    resetLine->addStretch(1);
    section_->addLayout(resetLine);
    outer->addWidget(group);
    outer->addStretch(1);

    // Observing starts only now because refresh() writes to the rows, message_ and error_, which
    // must exist by then. The direct call below fills the labels without waiting for a first
    // change.
    hotkeysChanged_ =
        hotkeys_.hotkeys.observe([this](const HotkeyMap&, const HotkeyMap&) { refresh(); });
    refresh();
}

// Members go in reverse order of declaration: the subscription first, then the suspension. The
// child widgets follow later, in QWidget's destructor.
ShortcutsPane::~ShortcutsPane() = default;

void ShortcutsPane::change(std::string_view key) {
    setState(shortcuts_pane::beginRecording(state_, key));
}

void ShortcutsPane::reset(std::string_view key) {
    // Giving this action its default while another action holds that chord would leave two
    // actions on one shortcut: refuse and say who holds it.
    if (const auto holder = shortcuts_pane::resetConflict(hotkeys_.hotkeys.value(), key)) {
        // Starts from a copy of the current state, so that only the error text differs and a
        // running recording is kept.
        ShortcutsPaneState next = state_;
        next.hotkeyError = shortcuts_pane::duplicateMessage(*holder);
        setState(std::move(next));
        return;
    }
    // state_ stays as it is here; the row's new text comes through the observer on the hotkeys.
    hotkeys_.resetHotkeyToDefault(key);
}

void ShortcutsPane::resetAll() {
    // The manager is reset first, so the refresh inside setState() already reads the default
    // chords.
    hotkeys_.resetAllHotkeysToDefaults();
    setState(shortcuts_pane::resetAll(state_));
}

void ShortcutsPane::applyRecordedHotkey(const HotkeyConfig& config, const std::string& key) {
    // Called by the recorder while the suspension is still held. The result decides what follows:
    // if the new state still names a recording, the recorder stays open for another try; if not,
    // setState() closes it.
    const GlobalHotkeyManager::HotkeyUpdateResult result = hotkeys_.setHotkey(key, config);
    setState(shortcuts_pane::applyResult(state_, key, result));
}

void ShortcutsPane::cancelRecording() {
    setState(shortcuts_pane::cancelRecording(state_));
}

// The one place where state_ is replaced. The recorder is synced before the refresh, so that the
// refresh can ask for the focus on a recorder made just now.
void ShortcutsPane::setState(ShortcutsPaneState state) {
    state_ = std::move(state);
    syncRecorder();
    refresh();
}

void ShortcutsPane::syncRecorder() {
    if (state_.recordingHotkeyKey) {
        // Taken once per recording, and before the recorder exists. Later passes during the same
        // recording keep the suspension they find.
        if (!suspension_) {
            suspension_ = hotkeys_.suspendRegistrations();
        }
        if (recorder_ == nullptr) {
            // The recorder is built with the key of this recording: a captured shortcut always
            // goes to the row that started it.
            const std::string key = *state_.recordingHotkeyKey;
            recorder_ = new HotkeyRecorder(
                [this, key](HotkeyConfig config) { applyRecordedHotkey(config, key); },
                [this] { cancelRecording(); }, beep_, this);
            // Each row fills one place in the layout, so the row count is the index just below the
            // last row: with three rows at 0 to 2, the recorder goes to 3, above the message line.
            // Anything added to section_ before the rows would shift this.
            section_->insertWidget(static_cast<int>(rows_.size()), recorder_, 0, Qt::AlignCenter);
            recorder_->show();
        }
    } else {
        if (recorder_ != nullptr) {
            // Its own key handler may be what ended the recording: delete it once that returns.
            recorder_->hide();
            recorder_->deleteLater();
            // Cleared at once, though the widget lives on until the event loop deletes it:
            // refresh() must not ask it for the focus, and the next recording must build a new one
            // with its own key.
            recorder_ = nullptr;
        }
        // Does nothing when no suspension is held, so state changes outside a recording pass
        // through here without effect.
        suspension_.reset();
    }
}

// Rewrites every label from the current chords and state_, and changes neither, so it can run from
// the observer as well as from setState(). Empty message and error lines are hidden, so they take
// no space in the layout.
void ShortcutsPane::refresh() {
    const HotkeyMap& map = hotkeys_.hotkeys.value();
    for (const Row& row : rows_) {
        row.shortcut->setText(qs(shortcuts_pane::rowShortcutText(map, row.key)));
        row.change->setText(qs(shortcuts_pane::changeButtonTitle(state_, row.key)));
        row.change->setEnabled(shortcuts_pane::isChangeEnabled(state_, row.key));
    }
    message_->setText(qs(state_.hotkeyMessage));
    message_->setVisible(!state_.hotkeyMessage.empty());
    error_->setText(qs(state_.hotkeyError));
    error_->setVisible(!state_.hotkeyError.empty());
    // Changing the buttons above can move the keyboard focus, for instance when the focused one is
    // disabled, so a running recorder asks for it again after each refresh.
    if (recorder_ != nullptr) {
        recorder_->requestFocusSoon();
    }
}

} // namespace murla::ui
