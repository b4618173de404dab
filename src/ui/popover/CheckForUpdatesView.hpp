#pragma once

// "Check for Updates...": asks the updater to check now, and is disabled while the updater says
// no check can start (also before it has said anything). Each place that offers the command (the
// tray menu, the settings window) builds its own view model over the one updater.

#include "base/Published.hpp"
#include "platform/Updater.hpp"

#include <QPushButton>

class QAction;

namespace murla::ui {

class CheckForUpdatesViewModel {
public:
    explicit CheckForUpdatesViewModel(Updater& updater);

    // False until the updater answers.
    Published<bool> canCheckForUpdates{false};

private:
    Subscription updaterObservation_;
};

class CheckForUpdatesView : public QPushButton {
    Q_OBJECT

public:
    CheckForUpdatesView(Updater& updater, QWidget* parent = nullptr);

    const CheckForUpdatesViewModel& viewModel() const { return viewModel_; }

private:
    CheckForUpdatesViewModel viewModel_;
    Subscription enabled_;
};

// The same command as a menu entry, owned by `parent`.
QAction* makeCheckForUpdatesAction(Updater& updater, QObject* parent);

} // namespace murla::ui
