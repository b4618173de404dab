#pragma once

// The General pane: the processing route, the small-fix filter, the status of Accessibility, the
// account and (in Local) the local models, the translation pair, and the version with the update
// check. It keeps nothing of its own: every control reads or writes the state object.

#include "ui/settings/AccountSection.hpp"

#include <QWidget>

#include <memory>

class QAbstractButton;
class QCheckBox;
class QGroupBox;
class QLabel;
class QPushButton;

namespace murla {
class LocalModelDownloadManager;
class MurlaAppState;
class Updater;
} // namespace murla

namespace murla::ui {

class CoalescedRefresh;
class RewriteHistorySection;
class SaveFileChooser;
class StatusRow;
class TranslationLanguageMenu;

class GeneralPane : public QWidget {
    Q_OBJECT

public:
    // `localModels` none: no "Local models" row; `updater` none: no update button; `chooser`
    // none: no history and no account section. All of them outlive the pane.
    GeneralPane(MurlaAppState& state, LocalModelDownloadManager* localModels, Updater* updater,
                SaveFileChooser* chooser, AccountDataActions accountDataActions = {},
                const SignInCardFactory& makeSignInCard = {}, QWidget* parent = nullptr);
    ~GeneralPane() override;

    // Reads the state afresh (also done in the turn after any value it shows changes).
    void refresh();

    QPushButton* cloudButton() const { return cloud_; }
    QPushButton* localButton() const { return local_; }
    QLabel* processingCaption() const { return processingCaption_; }
    QCheckBox* ignoreSmallFixes() const { return ignoreSmallFixes_; }
    RewriteHistorySection* historySection() const { return history_; }
    AccountSection* accountSection() const { return account_; }
    StatusRow* accessibilityRow() const { return accessibilityRow_; }
    QWidget* accessibilityButtons() const { return accessibilityButtons_; }
    StatusRow* accountRow() const { return accountRow_; }
    StatusRow* localModelsRow() const { return localModelsRow_; }
    TranslationLanguageMenu* firstLanguage() const { return firstLanguage_; }
    TranslationLanguageMenu* secondLanguage() const { return secondLanguage_; }
    QLabel* versionLabel() const { return version_; }
    QPushButton* checkForUpdates() const { return checkForUpdates_; }

private:
    // The pane's sections, built in the order they are shown.
    QGroupBox* buildProcessingSection(QWidget* content);
    QGroupBox* buildWritingSection(QWidget* content);
    QGroupBox* buildStatusSection(QWidget* content);
    QGroupBox* buildTranslationSection(QWidget* content);
    QGroupBox* buildUpdatesSection(QWidget* content, Updater* updater);
    // Refreshes in the turn after any value the pane shows changes.
    void followState();

    void chooseMode(bool local);

    MurlaAppState& state_;
    LocalModelDownloadManager* localModels_;
    std::unique_ptr<CoalescedRefresh> refresh_;
    QPushButton* cloud_ = nullptr;
    QPushButton* local_ = nullptr;
    QLabel* processingCaption_ = nullptr;
    QCheckBox* ignoreSmallFixes_ = nullptr;
    RewriteHistorySection* history_ = nullptr;
    AccountSection* account_ = nullptr;
    StatusRow* accessibilityRow_ = nullptr;
    QWidget* accessibilityButtons_ = nullptr;
    StatusRow* accountRow_ = nullptr;
    StatusRow* localModelsRow_ = nullptr;
    TranslationLanguageMenu* firstLanguage_ = nullptr;
    TranslationLanguageMenu* secondLanguage_ = nullptr;
    QLabel* version_ = nullptr;
    QPushButton* checkForUpdates_ = nullptr;
};

} // namespace murla::ui
