/*
 * Works on the application's top-level Qt widgets through opaque window handles. A handle is the
 * widget's address, and each operation that takes one first looks it up among the widgets that
 * exist now. A handle whose window has been destroyed therefore finds nothing, and the call does
 * nothing or answers none.
 */
#include "ui/settings/QtSettingsWindowSystem.hpp"

#include "ui/settings/SettingsView.hpp"

#include <QApplication>
#include <QWidget>

namespace murla::ui {

namespace {

constexpr const char* kLevelProperty = "murlaWindowLevel";

} // namespace

SettingsWindowSystem::Handle QtSettingsWindowSystem::handleOf(const QWidget* window) {
    return reinterpret_cast<Handle>(window);
}

QWidget* QtSettingsWindowSystem::widget(Handle window) const {
    // Only a window that still exists answers: a closed one is simply gone.
    for (QWidget* candidate : QApplication::topLevelWidgets()) {
        // Only addresses are compared; the handle is not turned back into a pointer and
        // dereferenced.
        if (handleOf(candidate) == window) {
            return candidate;
        }
    }
    return nullptr;
}

std::vector<SettingsWindowSystem::Handle> QtSettingsWindowSystem::windows() const {
    std::vector<Handle> out;
    for (QWidget* candidate : QApplication::topLevelWidgets()) {
        // Hidden windows are left out here, though widget() still finds them, so bringForward can
        // show one again.
        if (candidate->isWindow() && candidate->isVisible()) {
            out.push_back(handleOf(candidate));
        }
    }
    return out;
}

std::optional<SettingsWindowSystem::Handle> QtSettingsWindowSystem::keyWindow() const {
    // An open popup receives the keys while Qt may still report the window beneath it as active,
    // so it is asked first.
    if (QWidget* popup = QApplication::activePopupWidget()) {
        return handleOf(popup);
    }
    if (QWidget* active = QApplication::activeWindow()) {
        return handleOf(active);
    }
    return std::nullopt;
}

std::optional<SettingsWindowSystem::Handle> QtSettingsWindowSystem::mainWindow() const {
    return std::nullopt;
}

std::optional<WindowInfo> QtSettingsWindowSystem::info(Handle window) const {
    QWidget* w = widget(window);
    if (w == nullptr) {
        return std::nullopt;
    }
    const Qt::WindowType type = w->windowType();
    WindowInfo info;
    info.title = w->windowTitle().toStdString();
    info.identifier = w->objectName().toStdString();
    info.isPanel = type == Qt::Tool || type == Qt::Popup;
    info.isRewritePreviewPanel = w->objectName() == QLatin1String("rewritePreviewPanel");
    info.hostsSettingsView = qobject_cast<SettingsView*>(w) != nullptr;
    info.canBecomeKey = !w->windowFlags().testFlag(Qt::WindowDoesNotAcceptFocus) &&
                        type != Qt::ToolTip && type != Qt::SplashScreen;
    info.visible = w->isVisible();
    // A window that was never given a level has no such property; the invalid variant converts to
    // 0.
    info.level = w->property(kLevelProperty).toInt();
    return info;
}

void QtSettingsWindowSystem::activateApplication() {}

void QtSettingsWindowSystem::bringForward(Handle window) {
    QWidget* w = widget(window);
    if (w == nullptr) {
        return;
    }
    if (w->isMinimized()) {
        // Clears the minimized bit alone, so a maximized window comes back maximized.
        w->setWindowState(w->windowState() & ~Qt::WindowMinimized);
    }
    w->show();
    w->raise();
    w->activateWindow();
}

void QtSettingsWindowSystem::orderFrontRegardless(Handle window) {
    if (QWidget* w = widget(window)) {
        w->raise();
    }
}

void QtSettingsWindowSystem::setLevel(Handle window, int level) {
    QWidget* w = widget(window);
    if (w == nullptr) {
        return;
    }
    // Never the stays-on-top hint: changing it re-creates the native window.
    w->setProperty(kLevelProperty, level);
    // Raising happens once, at this call; a lower level does not push the window back down.
    if (level >= SettingsWindowPresenter::kFloatingLevel) {
        w->raise();
    }
}

void QtSettingsWindowSystem::orderOut(Handle window) {
    if (QWidget* w = widget(window)) {
        w->hide();
    }
}

} // namespace murla::ui
