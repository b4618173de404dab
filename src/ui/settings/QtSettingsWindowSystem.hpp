#pragma once

// The settings window presenter's view of this application's windows: Qt's visible top-level
// widgets. Tool and popup windows are panels (the popover, the review panel). X11 has no window
// levels for ordinary windows and no application activation apart from a window's: a level is
// kept as a property of the widget and a floating level raises it; activating means giving the
// window the keyboard (which the window manager turns into _NET_ACTIVE_WINDOW). Main thread only.

#include "app/settings/SettingsWindowPresenter.hpp"

class QWidget;

namespace murla::ui {

class QtSettingsWindowSystem final : public SettingsWindowSystem {
public:
    static Handle handleOf(const QWidget* window);

    std::vector<Handle> windows() const override;
    std::optional<Handle> keyWindow() const override;
    // Qt has no separate main window: none.
    std::optional<Handle> mainWindow() const override;
    std::optional<WindowInfo> info(Handle window) const override;
    void activateApplication() override;
    void bringForward(Handle window) override;
    void orderFrontRegardless(Handle window) override;
    void setLevel(Handle window, int level) override;
    void orderOut(Handle window) override;

private:
    QWidget* widget(Handle window) const;
};

} // namespace murla::ui
