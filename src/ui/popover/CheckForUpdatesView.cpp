/*
 * Offers the update check as a button and as a menu action. In both, the updater's answer flows
 * through a view model's published value into the enabled state, while a click goes straight to
 * the updater. The updater is held by reference, so it must outlive them.
 */
#include "ui/popover/CheckForUpdatesView.hpp"

#include "ui/design/Palette.hpp"
#include "ui/design/SymbolIcon.hpp"

#include <QAction>

#include <memory>

namespace murla::ui {

namespace {

constexpr const char* kTitle = "Check for Updates...";
constexpr const char* kSymbol = "arrow.triangle.2.circlepath";

} // namespace

// The published value is declared before the subscription, so it exists before the callback can
// write to it and is destroyed after the callback has been dropped.
CheckForUpdatesViewModel::CheckForUpdatesViewModel(Updater& updater)
    : updaterObservation_(updater.observeCanCheckForUpdates(
          [this](bool canCheck) { canCheckForUpdates.set(canCheck); })) {}

CheckForUpdatesView::CheckForUpdatesView(Updater& updater, QWidget* parent)
    : QPushButton(QString::fromLatin1(kTitle), parent), viewModel_(updater) {
    setObjectName(QStringLiteral("checkForUpdates"));
    setAccessibleName(QString::fromLatin1(kTitle));
    setIcon(symbolIcon(kSymbol, color(MurlaColor::ink)));
    setEnabled(viewModel_.canCheckForUpdates.value());
    enabled_ = viewModel_.canCheckForUpdates.observe(
        [this](const bool& canCheck) { setEnabled(canCheck); });
    connect(this, &QPushButton::clicked, this, [&updater] { updater.checkForUpdates(); });
}

QAction* makeCheckForUpdatesAction(Updater& updater, QObject* parent) {
    auto* action = new QAction(symbolIcon(kSymbol, color(MurlaColor::ink)),
                               QString::fromLatin1(kTitle), parent);
    action->setObjectName(QStringLiteral("checkForUpdates"));
    // The action owns its view model: they go together.
    auto model = std::make_shared<CheckForUpdatesViewModel>(updater);
    action->setEnabled(model->canCheckForUpdates.value());
    auto following = std::make_shared<Subscription>(model->canCheckForUpdates.observe(
        [action](const bool& canCheck) { action->setEnabled(canCheck); }));
    QObject::connect(action, &QAction::triggered, action,
                     [&updater] { updater.checkForUpdates(); });
    // The captures of this handler keep the model and the subscription alive as long as the
    // action. The subscription is released first because it observes a value inside the model.
    QObject::connect(action, &QObject::destroyed, [model, following]() mutable {
        following.reset();
        model.reset();
    });
    return action;
}

} // namespace murla::ui
