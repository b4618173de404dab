#include "ui/design/WindowAnnouncement.hpp"

#include <QAccessible>
#include <QAccessibleWidget>
#include <QApplication>
#include <QWidget>

namespace murla::ui {

namespace {

constexpr const char* kAnnouncedProperty = "murlaAnnouncedWindow";
// Set by the announcements below: whether the window is the active one as they last said.
constexpr const char* kActiveProperty = "murlaAnnouncedActive";

// A window with the window role, so that its activation reaches the bus as a window's: Qt gives
// a plain top-level widget the client role, and drops a state change of "active" on anything
// but a window.
class AnnouncedWindowAccessible final : public QAccessibleWidget {
public:
    explicit AnnouncedWindowAccessible(QWidget* window)
        : QAccessibleWidget(window, QAccessible::Window) {}

    QAccessible::State state() const override {
        QAccessible::State state = QAccessibleWidget::state();
        // A popup is never activated by the window manager: it is the active window from its
        // announced activation for as long as it is the open popup (it holds the keyboard). Qt
        // asks again as the keyboard leaves it while it closes: it is no longer the open popup
        // by then. Other windows are active as Qt sees them.
        if (widget()->windowType() == Qt::Popup) {
            state.active = widget()->property(kActiveProperty).toBool() &&
                           QApplication::activePopupWidget() == widget();
        }
        return state;
    }
};

QAccessibleInterface* announcedWindowFactory(const QString&, QObject* object) {
    if (object == nullptr || !object->isWidgetType() ||
        !object->property(kAnnouncedProperty).toBool()) {
        return nullptr;
    }
    return new AnnouncedWindowAccessible(static_cast<QWidget*>(object));
}

QAccessible::UpdateHandler previousUpdateHandler = nullptr;
// Set while announceActiveChange speaks.
bool announcing = false;

void forwardUpdate(QAccessibleEvent* event);

// A popup's activation is told by the announcements below alone. Qt tells it again when the
// window system hands the popup the keyboard, some time after it showed: a screen reader would
// hear the window open twice, the second time after its control had the focus.
void announcedUpdate(QAccessibleEvent* event) {
    if (!announcing && event->type() == QAccessible::StateChanged) {
        const auto* change = static_cast<const QAccessibleStateChangeEvent*>(event);
        const QObject* object = event->object();
        if (change->changedStates().active && object != nullptr && object->isWidgetType() &&
            object->property(kAnnouncedProperty).toBool() &&
            static_cast<const QWidget*>(object)->windowType() == Qt::Popup) {
            return;
        }
    }
    forwardUpdate(event);
}

// Hands an event on as if no handler of ours were installed.
void forwardUpdate(QAccessibleEvent* event) {
    if (previousUpdateHandler != nullptr) {
        previousUpdateHandler(event);
        return;
    }
    QAccessible::installUpdateHandler(nullptr);
    QAccessible::updateAccessibility(event);
    QAccessible::installUpdateHandler(&announcedUpdate);
}

// The bus reads from the window's state whether it became active or stopped being so.
void announceActiveChange(QWidget& window, bool active) {
    window.setProperty(kActiveProperty, active);
    QAccessible::State changed;
    changed.active = true;
    QAccessibleStateChangeEvent event(&window, changed);
    announcing = true;
    QAccessible::updateAccessibility(&event);
    announcing = false;
}

} // namespace

void markAnnouncedWindow(QWidget& window) {
    static const bool installed = [] {
        QAccessible::installFactory(&announcedWindowFactory);
        previousUpdateHandler = QAccessible::installUpdateHandler(&announcedUpdate);
        return true;
    }();
    (void)installed;
    window.setProperty(kAnnouncedProperty, true);
    // Qt makes a widget's interface as soon as its title or accessible name is set, and keeps it:
    // one made before the mark, with the client role, gives way to the window's.
    if (QAccessibleInterface* made = QAccessible::queryAccessibleInterface(&window);
        made != nullptr && made->role() != QAccessible::Window) {
        QAccessible::deleteAccessibleInterface(QAccessible::uniqueId(made));
    }
}

QWidget* firstKeyboardControl(QWidget& window) {
    for (QWidget* candidate = window.nextInFocusChain();
         candidate != nullptr && candidate != &window; candidate = candidate->nextInFocusChain()) {
        if ((candidate->focusPolicy() & Qt::TabFocus) == Qt::TabFocus && candidate->isEnabled() &&
            candidate->isVisibleTo(&window) && candidate->window() == &window) {
            return candidate;
        }
    }
    return nullptr;
}

void announceWindowActivated(QWidget& window) {
    announceActiveChange(window, true);
    QWidget* control = window.focusWidget();
    if (control == nullptr || !control->isVisibleTo(&window) || !control->isEnabled()) {
        control = firstKeyboardControl(window);
    }
    if (control == nullptr) {
        return;
    }
    if (QApplication::focusWidget() == control) {
        // Qt announces a change of focus only; the focus it kept from before is told again.
        QAccessibleEvent focused(control, QAccessible::Focus);
        QAccessible::updateAccessibility(&focused);
        return;
    }
    control->setFocus(Qt::ActiveWindowFocusReason);
}

void announceWindowDeactivated(QWidget& window) {
    announceActiveChange(window, false);
}

} // namespace murla::ui
