/*
 * Checks the rewrite history section against a real history store filled with entries of chosen
 * ages. The tests write entries to the store, let the section count them, and then press its
 * buttons; run() gives the section's tasks and the Qt events time to finish in between. Exports
 * ask HistoryChooser for a location, so its answers have to be queued before the button is
 * pressed.
 */
#include "ui/settings/RewriteHistorySection.hpp"

#include "app/state/StateFixture.hpp"
#include "support/ui/OffscreenApplication.hpp"
#include "ui/settings/SaveFileChooser.hpp"

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>

#include <deque>
#include <fstream>

namespace murla::ui {
namespace {

using namespace std::chrono_literals;

// Answers save requests from a queue, one answer for each call, and an empty optional means that
// the user cancelled. The queue must not be empty when a call comes, because front() has no valid
// result then.
class HistoryChooser final : public SaveFileChooser {
public:
    std::deque<std::optional<std::filesystem::path>> answers;
    std::optional<std::filesystem::path>
    chooseSaveLocation(QWidget*, const SaveFileRequest& request) override {
        suggestedNames.push_back(request.suggestedName.toStdString());
        auto answer = answers.front();
        answers.pop_front();
        return answer;
    }
    // The file names the section proposed, in the order of the calls, including calls that were
    // then cancelled.
    std::vector<std::string> suggestedNames;
};

class RewriteHistorySectionTest : public ::testing::Test, protected test::StateFixture {
protected:
    void SetUp() override { make(); }
    // The section goes first, while the state and the chooser it was given still exist.
    void TearDown() override {
        section.reset();
        QApplication::processEvents();
    }
    // Stores an entry created `age` before the fixture's current time. It writes to the store
    // directly and leaves the revision alone, so a section already shown has to be told to count
    // again.
    void add(std::chrono::hours age) {
        RewriteHistoryEntry entry;
        entry.id = Uuid::random();
        entry.createdAt = clock.now() - age;
        entry.platform = "linux";
        entry.processingMode = "cloud";
        entry.action = "fix";
        entry.inputText = Text("teh text");
        entry.outputText = Text("the text");
        test::Internals::rewriteHistoryStore(*state)->append(entry, clock.now());
    }
    void show() {
        section = std::make_unique<RewriteHistorySection>(*state, chooser);
        section->show();
        run();
    }
    // Lets the section's tasks and the Qt events they cause run out.
    void run() {
        // Tasks and Qt events can set each other off, so the two are run in turn several times.
        for (int i = 0; i < 3; ++i) {
            settle();
            QApplication::processEvents();
        }
    }

    HistoryChooser chooser;
    std::unique_ptr<RewriteHistorySection> section;
};

TEST_F(RewriteHistorySectionTest, ButtonsFollowTheCountsOfThePeriodAndTheWholeHistory) {
    show();
    EXPECT_EQ(section->entriesLabel()->text(), "0");
    EXPECT_FALSE(section->shareButton()->isEnabled());
    EXPECT_FALSE(section->deleteButton()->isEnabled());

    // Only an entry older than seven days: nothing to share in the period, something to delete.
    add(24h * 10);
    section->refreshCounts();
    run();
    EXPECT_EQ(section->entryCount(), 0);
    EXPECT_EQ(section->allEntryCount(), 1);
    EXPECT_FALSE(section->shareButton()->isEnabled());
    EXPECT_TRUE(section->deleteButton()->isEnabled());

    section->periodPicker()->setCurrentIndex(2); // All history
    run();
    EXPECT_EQ(section->entriesLabel()->text(), "1");
    EXPECT_TRUE(section->shareButton()->isEnabled());

    // A rewrite recorded elsewhere moves the revision and the count follows.
    add(1h);
    state->rewriteHistoryRevision.set(state->rewriteHistoryRevision.value() + 1);
    run();
    EXPECT_EQ(section->entryCount(), 2);
}

TEST_F(RewriteHistorySectionTest, OnlyTheConfirmationDeletesAndTheCountDropsToZero) {
    add(1h);
    show();
    ASSERT_EQ(section->entryCount(), 1);

    section->deleteButton()->click();
    ASSERT_NE(section->confirmation(), nullptr);
    section->confirmation()->button(QMessageBox::Cancel)->click();
    run();
    EXPECT_EQ(section->confirmation(), nullptr);
    EXPECT_EQ(section->allEntryCount(), 1);

    section->deleteButton()->click();
    ASSERT_NE(section->confirmation(), nullptr);
    section->confirmation()->findChild<QPushButton*>("historyDeleteConfirm")->click();
    // Read before run(), so the section has to be busy from the click itself. Both buttons are off
    // meanwhile, which keeps a second action from starting.
    EXPECT_TRUE(section->isWorking());
    EXPECT_FALSE(section->deleteButton()->isEnabled());
    EXPECT_FALSE(section->shareButton()->isEnabled());
    run();
    EXPECT_FALSE(section->isWorking());
    EXPECT_EQ(section->entriesLabel()->text(), "0");
    EXPECT_EQ(section->allEntryCount(), 0);
    EXPECT_EQ(section->statusMessage(), "");
}

TEST_F(RewriteHistorySectionTest, ExportWritesTheZipAndAFailureStaysAfterTheReload) {
    add(1h);
    show();

    // Cancel: nothing written, no message.
    chooser.answers.push_back(std::nullopt);
    section->shareButton()->click();
    run();
    EXPECT_FALSE(section->isWorking());
    EXPECT_EQ(section->statusMessage(), "");
    ASSERT_EQ(chooser.suggestedNames.size(), 1u);
    // rfind() with position 0 can match only at the start, so this checks the prefix and leaves
    // the rest of the name open.
    EXPECT_EQ(chooser.suggestedNames[0].rfind("Murla-History-", 0), 0u)
        << chooser.suggestedNames[0];

    const std::filesystem::path saved = dir.path() / "history.zip";
    chooser.answers.push_back(saved);
    section->shareButton()->click();
    run();
    EXPECT_EQ(section->statusMessage(), "");
    std::ifstream zip(saved, std::ios::binary);
    // Zip files begin with "PK". If the file could not be opened, the array would keep its zeros
    // and the comparison would fail.
    char magic[2] = {};
    zip.read(magic, 2);
    EXPECT_EQ(std::string(magic, 2), "PK");

    // A folder that does not exist: the copy fails, and the reload that follows keeps the error.
    chooser.answers.push_back(dir.path() / "missing" / "history.zip");
    section->shareButton()->click();
    run();
    EXPECT_FALSE(section->isWorking());
    EXPECT_EQ(section->entryCount(), 1);
    EXPECT_FALSE(section->statusMessage().empty());
    EXPECT_TRUE(section->statusLabel()->isVisibleTo(section.get()));
    // The failed export must not touch the file that the earlier one wrote.
    EXPECT_TRUE(std::filesystem::exists(saved));
}

} // namespace
} // namespace murla::ui
