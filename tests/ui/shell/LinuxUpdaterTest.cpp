// The program's updater on Linux, seen through the popover's and the tray menu's command.

#include "support/ui/OffscreenApplication.hpp"

#include "platform/linux/UnavailableUpdater.hpp"
#include "ui/popover/CheckForUpdatesView.hpp"

#include <gtest/gtest.h>

#include <QAction>
#include <QObject>

namespace murla::ui {
namespace {

TEST(CheckForUpdatesView, WithoutAnUpdaterOfItsOwnTheCommandStaysDisabled) {
    UnavailableUpdater updater;
    CheckForUpdatesView view(updater);
    EXPECT_FALSE(view.isEnabled());
    QObject owner;
    EXPECT_FALSE(makeCheckForUpdatesAction(updater, &owner)->isEnabled());
}

} // namespace
} // namespace murla::ui
