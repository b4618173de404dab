/*
 * Checks the settings section for the account by changing the shared state and reading what its
 * widgets then show, and by clicking its buttons and reading what they ask for. Export and
 * deletion end in recording callbacks, and the file dialog is replaced by a queue of prepared
 * answers, so no file is written and no account is touched. Since those callbacks leave the state
 * alone, a test sets the progress and the sign-out itself. After each change of state the Qt
 * events have to run before the widgets are read.
 */
#include "ui/settings/AccountSection.hpp"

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

namespace murla::ui {
namespace {

class AccountExportChooser final : public SaveFileChooser {
public:
    // Put one answer in for each dialog before the click that opens it: taking the front of an
    // empty queue is undefined. An empty optional plays the user who cancels.
    std::deque<std::optional<std::filesystem::path>> answers;
    std::vector<std::string> suggestedNames;
    std::optional<std::filesystem::path>
    chooseSaveLocation(QWidget*, const SaveFileRequest& request) override {
        // The name is noted before the answer is taken, so cancelled dialogs are counted too.
        suggestedNames.push_back(request.suggestedName.toStdString());
        auto answer = answers.front();
        answers.pop_front();
        return answer;
    }
};

// Without an address the session still has its token, which gives the case of being signed in with
// no email known.
CloudAuthSession signedInSession(std::optional<std::string> email) {
    CloudAuthSession session;
    session.token = Text("token");
    session.tokenType = Text("Bearer");
    if (email) {
        session.email = Text(*email);
    }
    return session;
}

class AccountSectionTest : public ::testing::Test, protected test::StateFixture {
protected:
    void SetUp() override {
        make();
        AccountDataActions actions;
        actions.exportAccountData = [this](std::filesystem::path path) {
            exports.push_back(std::move(path));
        };
        actions.deleteCloudAccount = [this] { ++deletions; };
        host = std::make_unique<QWidget>();
        // The host is the section's parent and deletes it, so this pointer holds until TearDown. A
        // plain label takes the place of the sign-in card, as only its being shown or hidden
        // matters here.
        section = new AccountSection(
            *state, chooser, actions,
            [](QWidget* parent) -> QWidget* { return new QLabel(QStringLiteral("card"), parent); },
            host.get());
        host->resize(600, 700);
        host->show();
        QApplication::processEvents();
    }
    void TearDown() override {
        // The section goes first, while the state and the chooser it refers to are still there.
        // The events and tasks left over run afterwards.
        host.reset();
        QApplication::processEvents();
        settle();
    }
    // Handling one change can post another event, such as a layout after a label appears, so the
    // events are run twice.
    void follow() {
        QApplication::processEvents();
        QApplication::processEvents();
    }
    // This asks whether the widget is hidden anywhere between itself and the host, so the answer
    // does not depend on the host itself being on the screen.
    bool shown(QWidget* widget) { return widget->isVisibleTo(host.get()); }

    AccountExportChooser chooser;
    std::vector<std::filesystem::path> exports;
    int deletions = 0;
    std::unique_ptr<QWidget> host;
    AccountSection* section = nullptr;
};

TEST_F(AccountSectionTest, SignedOutShowsTheCardAndTheLocalScope) {
    EXPECT_TRUE(shown(section->signInCard()));
    EXPECT_FALSE(shown(section->accountRow()));
    EXPECT_EQ(section->scopeNote()->text(),
              "Saved on this computer. Sign in to sync this setting with your account.");
    state->cloudAccountErrorMessage.set("Cloud refresh failed.");
    state->accountSettingsErrorMessage.set("Could not save the dictation setting.");
    follow();
    // The card shows the cloud error itself; the section only the setting's.
    EXPECT_FALSE(shown(section->cloudErrorLabel()));
    EXPECT_TRUE(shown(section->settingsErrorLabel()));
    // The count includes the automatic entry at the top, so it has to be raised when a language is
    // added.
    EXPECT_EQ(section->languagePicker()->count(), 26);
    EXPECT_EQ(section->languagePicker()->itemText(0), "Automatic");
}

TEST_F(AccountSectionTest, SignedInShowsTheServersAddressAndTheErrorsOfTheAccount) {
    state->cloudAuthSession.set(signedInSession(std::nullopt));
    follow();
    EXPECT_FALSE(shown(section->signInCard()));
    ASSERT_TRUE(shown(section->accountRow()));
    // Signed in without any address: never "Signed out" beside "Sign Out".
    EXPECT_EQ(section->summaryLabel()->text(), "Signed in");
    EXPECT_EQ(section->scopeNote()->text(),
              "Saved to your Murla account and used for both local and cloud dictation.");

    // The session and the server's answer carry different addresses on purpose: with equal ones
    // the test could not tell which of them the summary shows.
    state->cloudAuthSession.set(signedInSession("local@example.com"));
    CloudSessionResponse response;
    // The auth part is optional and needs a value before its email can be set.
    response.auth = CloudAuthDescriptor{};
    response.auth->email = Text("server@example.com");
    state->cloudSession.set(response);
    state->cloudAccountErrorMessage.set("Cloud refresh failed.");
    state->accountManagementErrorMessage.set("Could not load the account overview.");
    follow();
    EXPECT_EQ(section->summaryLabel()->text(), "server@example.com");
    EXPECT_TRUE(shown(section->cloudErrorLabel()));
    EXPECT_TRUE(shown(section->managementErrorLabel()));

    state->isDeletingAccount.set(true);
    follow();
    // Signing out is blocked for as long as a deletion runs.
    EXPECT_FALSE(section->signOutButton()->isEnabled());
}

TEST_F(AccountSectionTest, AfterDictationWritesTheModeAndShowsItsDescription) {
    QComboBox* picker = section->postProcessingPicker();
    const int native = picker->findText("Native");
    // A missing entry gives -1, and the test stops here before that is used as an index.
    ASSERT_GE(native, 0);
    picker->setCurrentIndex(native);
    // Qt sends this signal for a choice by the user, not for an index set in code, so the test
    // sends it by hand to play the user.
    Q_EMIT picker->activated(native);
    EXPECT_EQ(state->dictationPostProcessingMode.value(), DictationPostProcessingMode::native);
    // The expected text comes from the same function as the description, so rewording it does not
    // break the test.
    EXPECT_EQ(section->postProcessingDescription()->text().toStdString(),
              summary(DictationPostProcessingMode::native));
}

TEST_F(AccountSectionTest, TheSheetKeepsExportAndDeletionApartAndAsksBeforeDeleting) {
    state->cloudAuthSession.set(signedInSession("ada@example.com"));
    follow();
    section->openAccountData();
    AccountDataSheet* sheet = section->accountDataSheet();
    ASSERT_NE(sheet, nullptr);
    EXPECT_TRUE(sheet->isVisible());
    EXPECT_TRUE(sheet->exportButton()->isEnabled());
    EXPECT_TRUE(sheet->deleteButton()->isEnabled());

    // A cancelled dialog starts nothing.
    chooser.answers.push_back(std::nullopt);
    sheet->exportButton()->click();
    EXPECT_TRUE(exports.empty());
    // Exactly one name in the list shows that the cancelled click did open the dialog, and did so
    // once.
    EXPECT_EQ(chooser.suggestedNames, std::vector<std::string>{"Murla-Account-Data.json"});
    chooser.answers.push_back(std::filesystem::path("/tmp/account.json"));
    sheet->exportButton()->click();
    // The list has a single path, so the cancelled attempt added nothing and the chosen path
    // arrived unchanged.
    EXPECT_EQ(exports, std::vector<std::filesystem::path>{"/tmp/account.json"});

    // The export callback only records the path, so the running export is played by setting the
    // state.
    state->isExportingAccountData.set(true);
    state->accountDataRightsStatusMessage.set("Preparing your account data export\u2026");
    follow();
    EXPECT_FALSE(sheet->exportButton()->isEnabled());
    EXPECT_FALSE(sheet->deleteButton()->isEnabled());
    EXPECT_TRUE(sheet->statusLabel()->isVisibleTo(sheet));
    // A click on a disabled button does nothing, so the export has to end and the events have to
    // run before the deletion can be tried.
    state->isExportingAccountData.set(false);
    follow();

    sheet->deleteButton()->click();
    // The question is there as soon as the click returns, so the sheet shows it without waiting
    // for an answer. That is what lets the test press its buttons.
    ASSERT_NE(sheet->confirmation(), nullptr);
    sheet->confirmation()->button(QMessageBox::Cancel)->click();
    QApplication::processEvents();
    EXPECT_EQ(deletions, 0);
    sheet->deleteButton()->click();
    ASSERT_NE(sheet->confirmation(), nullptr);
    // The confirming button is found by its object name, so that name has to stay the same in the
    // sheet.
    sheet->confirmation()->findChild<QPushButton*>("deleteAccountConfirm")->click();
    QApplication::processEvents();
    // One deletion after two questions: the cancelled one did not count, and the confirmed one ran
    // once.
    EXPECT_EQ(deletions, 1);
    EXPECT_TRUE(sheet->isVisible());

    // The accepted deletion signs out: both buttons go dark, the sheet stays.
    state->cloudAuthSession.set(std::nullopt);
    follow();
    EXPECT_FALSE(sheet->exportButton()->isEnabled());
    EXPECT_FALSE(sheet->deleteButton()->isEnabled());
    // The section behind the sheet follows the same sign-out and offers the card again.
    EXPECT_TRUE(shown(section->signInCard()));
}

} // namespace
} // namespace murla::ui
