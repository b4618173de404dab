/*
 * Checks that the update button and the menu entry mirror the updater's answer to whether a check
 * can start. The fake updater supplies the answer and counts checks; no event loop runs, so a
 * change has to arrive directly.
 */
#include "support/ui/OffscreenApplication.hpp"

#include "platform/fake/FakeUpdater.hpp"
#include "ui/popover/CheckForUpdatesView.hpp"

#include <gtest/gtest.h>

#include <QAction>
#include <QObject>

#include <memory>

namespace murla::ui {
namespace {

TEST(CheckForUpdatesView, DisabledUntilTheUpdaterSaysACheckCanStartThenFollowsIt) {
    FakeUpdater updater;
    CheckForUpdatesView view(updater);
    EXPECT_EQ(view.text(), "Check for Updates...");
    EXPECT_FALSE(view.isEnabled()) << "no answer yet";
    // Clicking a disabled button does nothing in Qt, so the count must stay at zero.
    view.click();
    EXPECT_EQ(updater.checks(), 0);

    updater.setCanCheckForUpdates(true);
    EXPECT_TRUE(view.isEnabled()) << "without building the view again";
    view.click();
    EXPECT_EQ(updater.checks(), 1);

    updater.setCanCheckForUpdates(false);
    EXPECT_FALSE(view.isEnabled());
    view.click();
    EXPECT_EQ(updater.checks(), 1);
}

TEST(CheckForUpdatesView, AViewMadeAfterTheAnswerStartsWithIt) {
    FakeUpdater updater;
    updater.setCanCheckForUpdates(true);
    CheckForUpdatesView view(updater);
    EXPECT_TRUE(view.isEnabled());
}

TEST(CheckForUpdatesView, TheMenuEntryFollowsTheSameAnswer) {
    FakeUpdater updater;
    QObject owner;
    QAction* action = makeCheckForUpdatesAction(updater, &owner);
    EXPECT_EQ(action->text(), "Check for Updates...");
    EXPECT_FALSE(action->isEnabled());
    updater.setCanCheckForUpdates(true);
    EXPECT_TRUE(action->isEnabled());
    action->trigger();
    EXPECT_EQ(updater.checks(), 1);
    // Deleted before the updater, so its link must end with it; otherwise the next change would
    // reach freed memory.
    delete action;
    updater.setCanCheckForUpdates(false); // nothing follows a deleted entry
}

} // namespace
} // namespace murla::ui
