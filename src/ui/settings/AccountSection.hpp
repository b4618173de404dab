#pragma once

// The General pane's "Account" section: the two dictation settings that belong to the account,
// then the sign-in card (signed out) or the account's summary with "Account data…" and
// "Sign Out" (signed in), the account's error lines and the legal links. "Account data…" opens
// the account data sheet: the account's export to a JSON file the user picks and its permanent
// deletion after a confirmation. Everything shown is the state object's; the account operations
// run in the state object and report through its values.

#include <QDialog>
#include <QWidget>

#include <filesystem>
#include <functional>
#include <memory>

class QComboBox;
class QLabel;
class QMessageBox;
class QPushButton;

namespace murla {
class MurlaAppState;
}

namespace murla::ui {

class CanonicalLegalLinks;
class CoalescedRefresh;
class SaveFileChooser;

// Makes the full-size e-mail code sign-in card under `parent` (the composition root knows it).
using SignInCardFactory = std::function<QWidget*(QWidget* parent)>;

// The two data rights of a signed-in account, started without waiting; they report through the
// state object's values. An empty one does nothing.
struct AccountDataActions {
    std::function<void(std::filesystem::path destination)> exportAccountData;
    std::function<void()> deleteCloudAccount;
};

class AccountDataSheet : public QDialog {
    Q_OBJECT

public:
    AccountDataSheet(MurlaAppState& state, SaveFileChooser& chooser, AccountDataActions actions,
                     QWidget* parent);
    ~AccountDataSheet() override;

    void refresh();
    // Asks for the export's file and starts the export; a cancel changes nothing.
    void chooseAccountExportDestination();

    QPushButton* exportButton() const { return export_; }
    QPushButton* deleteButton() const { return delete_; }
    QLabel* statusLabel() const { return status_; }
    QLabel* errorLabel() const { return error_; }
    QMessageBox* confirmation() const { return confirmation_; }

private:
    void confirmDeletion();

    MurlaAppState& state_;
    SaveFileChooser& chooser_;
    AccountDataActions actions_;
    std::unique_ptr<CoalescedRefresh> refresh_;
    QPushButton* export_ = nullptr;
    QPushButton* delete_ = nullptr;
    QLabel* status_ = nullptr;
    QLabel* error_ = nullptr;
    QMessageBox* confirmation_ = nullptr;
};

class AccountSection : public QWidget {
    Q_OBJECT

public:
    // `state` and `chooser` outlive the section.
    // `makeSignInCard` empty: no card while signed out.
    AccountSection(MurlaAppState& state, SaveFileChooser& chooser, AccountDataActions actions,
                   const SignInCardFactory& makeSignInCard, QWidget* parent = nullptr);
    ~AccountSection() override;

    void refresh();
    // "Account data…": the sheet, then a quiet refresh of the account overview.
    void openAccountData();

    QComboBox* languagePicker() const { return language_; }
    QComboBox* postProcessingPicker() const { return postProcessing_; }
    QLabel* postProcessingDescription() const { return description_; }
    QLabel* scopeNote() const { return scope_; }
    QWidget* signInCard() const { return signInCard_; }
    QWidget* accountRow() const { return accountRow_; }
    QLabel* summaryLabel() const { return summary_; }
    QPushButton* signOutButton() const { return signOut_; }
    QLabel* cloudErrorLabel() const { return cloudError_; }
    QLabel* managementErrorLabel() const { return managementError_; }
    QLabel* settingsErrorLabel() const { return settingsError_; }
    CanonicalLegalLinks* legalLinks() const { return legalLinks_; }
    AccountDataSheet* accountDataSheet() const { return sheet_; }

private:
    MurlaAppState& state_;
    SaveFileChooser& chooser_;
    AccountDataActions actions_;
    std::unique_ptr<CoalescedRefresh> refresh_;
    QComboBox* language_ = nullptr;
    QComboBox* postProcessing_ = nullptr;
    QLabel* description_ = nullptr;
    QLabel* scope_ = nullptr;
    QWidget* signInCard_ = nullptr;
    QWidget* accountRow_ = nullptr;
    QLabel* summary_ = nullptr;
    QPushButton* signOut_ = nullptr;
    QLabel* cloudError_ = nullptr;
    QLabel* managementError_ = nullptr;
    QLabel* settingsError_ = nullptr;
    CanonicalLegalLinks* legalLinks_ = nullptr;
    AccountDataSheet* sheet_ = nullptr;
};

} // namespace murla::ui
