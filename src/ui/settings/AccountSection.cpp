/*
 * Builds the account part of the settings and the sheet that exports or deletes an account's data.
 * Both widgets read their display from the shared state object: each constructor creates the
 * controls, follows the state values it depends on through a CoalescedRefresh, then calls
 * refresh() once to fill the controls. User input travels the other way, as writes to the state's
 * settings, tasks spawned on its main thread, or the callbacks in AccountDataActions. Results are
 * not returned to the click handlers; they come back as changed state values, which trigger
 * another refresh(). The section creates the sheet on first use and keeps it for later openings.
 */
#include "ui/settings/AccountSection.hpp"

#include "app/settings/GeneralPaneState.hpp"
#include "app/state/MurlaAppState.hpp"
#include "base/async/TaskHandle.hpp"
#include "core/vocabulary/DictationLanguage.hpp"
#include "core/vocabulary/DictationPostProcessingMode.hpp"
#include "ui/design/CoalescedRefresh.hpp"
#include "ui/design/Palette.hpp"
#include "ui/settings/LegalLinks.hpp"
#include "ui/settings/SaveFileChooser.hpp"
#include "ui/settings/SettingsWidgets.hpp"

#include <QComboBox>
#include <QDialogButtonBox>
#include <QFrame>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QMessageBox>
#include <QPushButton>
#include <QSignalBlocker>
#include <QVBoxLayout>

namespace murla::ui {

namespace {

// The color goes into the label's own palette and the size is taken from its current font, so the
// caption scales with the application font: a 10 point font gives a 9 point caption.
QLabel* captionLabel(QWidget* parent, const QColor& color) {
    auto* label = new QLabel(parent);
    label->setWordWrap(true);
    QPalette palette = label->palette();
    palette.setColor(QPalette::WindowText, color);
    label->setPalette(palette);
    QFont font = label->font();
    font.setPointSizeF(font.pointSizeF() * 0.9);
    label->setFont(font);
    return label;
}

// Hiding an empty line, rather than only clearing it, makes the layout drop its space, so status
// and error lines take up no room until there is something to say.
void showLine(QLabel* label, const std::string& text) {
    label->setText(qs(text));
    label->setVisible(!text.empty());
}

} // namespace

// ---- The account data sheet --------------------------------------------------------------------

AccountDataSheet::AccountDataSheet(MurlaAppState& state, SaveFileChooser& chooser,
                                   AccountDataActions actions, QWidget* parent)
    : QDialog(parent), state_(state), chooser_(chooser), actions_(std::move(actions)) {
    // Every widget made here gets a Qt parent, directly or through its layout, so the raw member
    // pointers need no deletion and stay valid as long as the sheet does.
    setObjectName(QStringLiteral("accountDataSheet"));
    setWindowTitle(QStringLiteral("Account Data"));
    // Window modality blocks the parent window and leaves other top-level windows usable. It takes
    // effect when the sheet is shown, so it has to be set before open().
    setWindowModality(Qt::WindowModal);
    setFixedSize(560, 460);
    auto* layout = new QVBoxLayout(this);
    auto* title = new QLabel(QStringLiteral("Account Data"), this);
    QFont titleFont = title->font();
    titleFont.setBold(true);
    title->setFont(titleFont);
    layout->addWidget(title);

    // Export and deletion share one group with the status and error lines below them, because both
    // operations report through the same two messages in the state object.
    auto* data = new QGroupBox(QStringLiteral("Your Data"), this);
    auto* dataLayout = new QVBoxLayout(data);
    export_ = new QPushButton(QStringLiteral("Export Account Data\u2026"), data);
    export_->setObjectName(QStringLiteral("exportAccountData"));
    delete_ = new QPushButton(QStringLiteral("Delete Account\u2026"), data);
    delete_->setObjectName(QStringLiteral("deleteAccount"));
    dataLayout->addWidget(export_, 0, Qt::AlignLeft);
    dataLayout->addWidget(delete_, 0, Qt::AlignLeft);
    status_ = captionLabel(data, palette().color(QPalette::WindowText));
    status_->setObjectName(QStringLiteral("accountDataStatus"));
    status_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    error_ = captionLabel(data, systemRed());
    error_->setObjectName(QStringLiteral("accountDataError"));
    error_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    dataLayout->addWidget(status_);
    dataLayout->addWidget(error_);
    layout->addWidget(data);
    layout->addStretch(1);

    auto* buttons = new QDialogButtonBox(this);
    QPushButton* done = buttons->addButton(QStringLiteral("Done"), QDialogButtonBox::AcceptRole);
    done->setObjectName(QStringLiteral("accountDataDone"));
    layout->addWidget(buttons);
    // Done has the accept role, so it arrives here as accepted. Closing only hides the sheet,
    // since no delete-on-close attribute is set, and the section can open the same object again.
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(export_, &QPushButton::clicked, this, [this] { chooseAccountExportDestination(); });
    connect(delete_, &QPushButton::clicked, this, [this] { confirmDeletion(); });

    // Created after the buttons and labels because refresh() dereferences them. The five values
    // followed here are exactly those refresh() reads; a newly read value must be followed too, or
    // the sheet would show it late.
    refresh_ = std::make_unique<CoalescedRefresh>(this, [this] { refresh(); });
    refresh_->follow(state_.cloudAuthSession);
    refresh_->follow(state_.isExportingAccountData);
    refresh_->follow(state_.isDeletingAccount);
    refresh_->follow(state_.accountDataRightsStatusMessage);
    refresh_->follow(state_.accountDataRightsErrorMessage);
    // Fills the sheet directly instead of waiting for one of the followed values to change.
    refresh();
}

// Defined here rather than in the header, because destroying the unique_ptr needs the complete
// CoalescedRefresh type, which the header only forward declares.
AccountDataSheet::~AccountDataSheet() = default;

// Derives everything from the current state and keeps nothing between calls, so it may run at any
// time and any number of times. For example, signed in with an export running gives signedIn true
// and busy true, so both buttons are disabled until the export flag clears.
void AccountDataSheet::refresh() {
    const bool signedIn = state_.cloudAuthSession.value().has_value();
    // An export and a deletion never overlap: either running holds both buttons.
    const bool busy = state_.isExportingAccountData.value() || state_.isDeletingAccount.value();
    export_->setEnabled(signedIn && !busy);
    delete_->setEnabled(signedIn && !busy);
    showLine(status_, state_.accountDataRightsStatusMessage.value());
    showLine(error_, state_.accountDataRightsErrorMessage.value());
}

// The chooser receives this sheet as the parent and answers with a path, or with no value when
// nothing was picked. The export starts only if there is a path and the action is set; its
// progress then shows through the followed state values.
void AccountDataSheet::chooseAccountExportDestination() {
    SaveFileRequest request;
    request.title = QStringLiteral("Export Account Data");
    request.suggestedName = QStringLiteral("Murla-Account-Data.json");
    request.filter = QStringLiteral("JSON (*.json)");
    const std::optional<std::filesystem::path> destination =
        chooser_.chooseSaveLocation(this, request);
    if (destination && actions_.exportAccountData) {
        actions_.exportAccountData(*destination);
    }
}

// Deletion takes two steps: this opens a box and returns at once, and the action runs later from
// the box's finished signal, only if the destructive button was the one clicked.
void AccountDataSheet::confirmDeletion() {
    // One confirmation at a time: confirmation_ is non-null from creation until the box finishes,
    // so a repeated request leaves the open box alone.
    if (confirmation_ != nullptr) {
        return;
    }
    confirmation_ = new QMessageBox(
        QMessageBox::Warning, QStringLiteral("Permanently Delete Murla Account?"),
        QStringLiteral("Permanently Delete Murla Account?"), QMessageBox::NoButton, this);
    confirmation_->setObjectName(QStringLiteral("deleteAccountConfirmation"));
    confirmation_->setInformativeText(QStringLiteral(
        "Murla will permanently delete your cloud account and stored cloud data, then sign this "
        "computer out. Local-only settings and files remain on this computer. This cannot be "
        "undone."));
    QPushButton* confirm =
        confirmation_->addButton(QStringLiteral("Delete Account"), QMessageBox::DestructiveRole);
    confirm->setObjectName(QStringLiteral("deleteAccountConfirm"));
    QPushButton* cancel = confirmation_->addButton(QMessageBox::Cancel);
    // Cancel is the default, so pressing Return straight after the box opens does not delete the
    // account.
    confirmation_->setDefaultButton(cancel);
    // The box frees itself once closed, which is why the finished handler has to clear
    // confirmation_; otherwise the guard above would test a dangling pointer and block later
    // requests.
    confirmation_->setAttribute(Qt::WA_DeleteOnClose);
    connect(confirmation_, &QMessageBox::finished, this, [this, confirm] {
        // The clicked button must be read before the pointer is cleared. Leaving through Escape
        // counts as Cancel, so it compares unequal to confirm.
        const bool deleting = confirmation_->clickedButton() == confirm;
        // Cleared before the action runs, so anything the action triggers already sees that no
        // confirmation is open.
        confirmation_ = nullptr;
        if (deleting && actions_.deleteCloudAccount) {
            actions_.deleteCloudAccount();
        }
    });
    // open() does not block, unlike exec(), so no nested event loop runs while the question is on
    // screen.
    confirmation_->open();
}

// ---- The account section -----------------------------------------------------------------------

AccountSection::AccountSection(MurlaAppState& state, SaveFileChooser& chooser,
                               AccountDataActions actions, const SignInCardFactory& makeSignInCard,
                               QWidget* parent)
    : QWidget(parent), state_(state), chooser_(chooser), actions_(std::move(actions)) {
    // Lays the section out from top to bottom: the two dictation settings, a divider, the sign-in
    // card and account row that take turns, the error lines and the legal links. All of them are
    // created once; refresh() later changes only their text, selection, visibility and enabled
    // state.
    setObjectName(QStringLiteral("accountSection"));
    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    const QColor secondary = secondaryLabel();

    auto* languageRow = new QHBoxLayout();
    languageRow->addWidget(new QLabel(QStringLiteral("Dictation language"), this));
    languageRow->addStretch(1);
    language_ = new QComboBox(this);
    language_->setObjectName(QStringLiteral("dictationLanguage"));
    language_->setAccessibleName(QStringLiteral("Dictation language"));
    // Each item carries its enum value as an integer. Reading and selecting go through that data
    // and not through the row index, so reordering the table cannot change which language a choice
    // means.
    for (const auto& entry : EnumTable<DictationLanguage>::entries) {
        language_->addItem(qs(displayName(entry.value)), static_cast<int>(entry.value));
    }
    languageRow->addWidget(language_);
    layout->addLayout(languageRow);
    QLabel* languageNote = captionLabel(this, secondary);
    languageNote->setText(QStringLiteral(
        "Automatic detects the language for every recording. An explicit language improves "
        "names and short phrases and is frozen when recording starts."));
    layout->addWidget(languageNote);

    auto* modeRow = new QHBoxLayout();
    modeRow->addWidget(new QLabel(QStringLiteral("After dictation"), this));
    modeRow->addStretch(1);
    postProcessing_ = new QComboBox(this);
    postProcessing_->setObjectName(QStringLiteral("afterDictation"));
    postProcessing_->setAccessibleName(QStringLiteral("After dictation"));
    for (const auto& entry : EnumTable<DictationPostProcessingMode>::entries) {
        postProcessing_->addItem(qs(displayName(entry.value)), static_cast<int>(entry.value));
    }
    modeRow->addWidget(postProcessing_);
    layout->addLayout(modeRow);
    // Left empty here; refresh() fills in the text for the selected mode, and the scope note below
    // according to the sign-in state.
    description_ = captionLabel(this, secondary);
    description_->setObjectName(QStringLiteral("afterDictationDescription"));
    layout->addWidget(description_);
    scope_ = captionLabel(this, secondary);
    scope_->setObjectName(QStringLiteral("accountScopeNote"));
    layout->addWidget(scope_);

    auto* divider = new QFrame(this);
    divider->setFrameShape(QFrame::HLine);
    divider->setFrameShadow(QFrame::Sunken);
    layout->addWidget(divider);

    // Without a factory an empty widget takes the card's place, so refresh() can switch its
    // visibility without a null check. A factory that is set must therefore return a widget.
    signInCard_ = makeSignInCard ? makeSignInCard(this) : new QWidget(this);
    layout->addWidget(signInCard_);
    // Summary and buttons sit in one container, so a single visibility change swaps the whole row
    // with the sign-in card.
    accountRow_ = new QWidget(this);
    accountRow_->setObjectName(QStringLiteral("accountRow"));
    auto* row = new QHBoxLayout(accountRow_);
    row->setContentsMargins(0, 0, 0, 0);
    summary_ = new QLabel(accountRow_);
    summary_->setObjectName(QStringLiteral("accountSummary"));
    summary_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    auto* accountData = new QPushButton(QStringLiteral("Account data\u2026"), accountRow_);
    accountData->setObjectName(QStringLiteral("openAccountData"));
    signOut_ = new QPushButton(QStringLiteral("Sign Out"), accountRow_);
    signOut_->setObjectName(QStringLiteral("signOut"));
    row->addWidget(summary_, 0, Qt::AlignVCenter);
    row->addStretch(1);
    row->addWidget(accountData, 0, Qt::AlignVCenter);
    row->addWidget(signOut_, 0, Qt::AlignVCenter);
    layout->addWidget(accountRow_);

    cloudError_ = captionLabel(this, systemRed());
    cloudError_->setObjectName(QStringLiteral("cloudAccountError"));
    cloudError_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(cloudError_);
    managementError_ = captionLabel(this, systemRed());
    managementError_->setObjectName(QStringLiteral("accountManagementError"));
    managementError_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(managementError_);
    settingsError_ = captionLabel(this, systemRed());
    settingsError_->setObjectName(QStringLiteral("accountSettingsError"));
    settingsError_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    layout->addWidget(settingsError_);
    legalLinks_ = new CanonicalLegalLinks(this);
    legalLinks_->setObjectName(QStringLiteral("accountLegalLinks"));
    layout->addWidget(legalLinks_);

    // activated is emitted for a user's choice and not for setCurrentIndex(), so refresh()
    // selecting an item does not write back to the state.
    connect(language_, &QComboBox::activated, this, [this] {
        state_.dictationLanguage.set(
            static_cast<DictationLanguage>(language_->currentData().toInt()));
    });
    connect(postProcessing_, &QComboBox::activated, this, [this] {
        state_.dictationPostProcessingMode.set(
            static_cast<DictationPostProcessingMode>(postProcessing_->currentData().toInt()));
        // Refreshes directly so the description matches the new mode without waiting for the
        // coalesced refresh.
        refresh();
    });
    connect(accountData, &QPushButton::clicked, this, [this] { openAccountData(); });
    // The click only starts the task. The row gives way to the sign-in card once cloudAuthSession
    // loses its value and refresh() runs.
    connect(signOut_, &QPushButton::clicked, this,
            [this] { spawn(state_.mainThread(), state_.signOutCloudAuthSession()); });

    // These are the values refresh() reads, and the two lists must stay in step. Coalescing suits
    // a sign-in or sign-out, which may change several of them together.
    refresh_ = std::make_unique<CoalescedRefresh>(this, [this] { refresh(); });
    refresh_->follow(state_.dictationLanguage);
    refresh_->follow(state_.dictationPostProcessingMode);
    refresh_->follow(state_.cloudAuthSession);
    refresh_->follow(state_.cloudSession);
    refresh_->follow(state_.cloudAccountErrorMessage);
    refresh_->follow(state_.accountManagementErrorMessage);
    refresh_->follow(state_.accountSettingsErrorMessage);
    refresh_->follow(state_.isDeletingAccount);
    refresh_->follow(state_.authConfig);
    refresh_->follow(state_.authConfigUnavailable);
    refresh();
}

// Kept out of the header for the same reason as the sheet's destructor: CoalescedRefresh must be
// complete here.
AccountSection::~AccountSection() = default;

// The sheet is parented to the top-level window, which makes its window modality cover the
// settings window and gives that window its ownership. Later calls reuse it, so it is refreshed
// before being shown. The overview refresh is spawned after opening, so the sheet does not wait
// for its result.
void AccountSection::openAccountData() {
    if (sheet_ == nullptr) {
        sheet_ = new AccountDataSheet(state_, chooser_, actions_, window());
    }
    sheet_->refresh();
    sheet_->open();
    spawn(state_.mainThread(), state_.refreshAccountOverview(true));
}

// Copies the state into the widgets without writing any state, which keeps a refresh from causing
// another one.
void AccountSection::refresh() {
    {
        // The blocker keeps this selection from being announced as a change, and its scope ends
        // right after it. A value with no matching item makes findData return -1, which leaves the
        // picker with nothing selected.
        const QSignalBlocker block(language_);
        language_->setCurrentIndex(
            language_->findData(static_cast<int>(state_.dictationLanguage.value())));
    }
    const DictationPostProcessingMode mode = state_.dictationPostProcessingMode.value();
    {
        const QSignalBlocker block(postProcessing_);
        postProcessing_->setCurrentIndex(postProcessing_->findData(static_cast<int>(mode)));
    }
    description_->setText(qs(summary(mode)));

    // The presence of an auth session is the one test for being signed in; the scope note, the
    // card, the row and two of the error lines all follow it.
    const bool signedIn = state_.cloudAuthSession.value().has_value();
    scope_->setText(signedIn
                        ? QStringLiteral("Saved to your Murla account and used for both local and "
                                         "cloud dictation.")
                        : QStringLiteral("Saved on this computer. Sign in to sync this setting "
                                         "with your account."));
    // The two visibilities are opposites, so exactly one of card and row is enabled for display.
    signInCard_->setVisible(!signedIn);
    accountRow_->setVisible(signedIn);
    summary_->setText(qs(general_pane::accountSummary(state_.cloudSession.value(),
                                                      state_.cloudAuthSession.value())));
    // A sign-out during a deletion would race the deletion's own sign-out.
    signOut_->setEnabled(!state_.isDeletingAccount.value());
    // Signed out, this passes an empty string, which hides the line even if the state still holds
    // a message from the earlier session.
    showLine(cloudError_, signedIn ? state_.cloudAccountErrorMessage.value() : std::string());
    // The account overview's failures would otherwise show nowhere.
    showLine(managementError_,
             signedIn ? state_.accountManagementErrorMessage.value() : std::string());
    // Shown in both sign-in states, because the dictation settings above can be changed without an
    // account.
    showLine(settingsError_, state_.accountSettingsErrorMessage.value());
    // With no config the links receive no documents. The unavailable flag travels as its own
    // argument, so a config that is merely absent can be told from one reported as unavailable.
    const auto& config = state_.authConfig.value();
    legalLinks_->setDocuments(config ? config->legalDocuments : std::nullopt,
                              state_.authConfigUnavailable.value());
}

} // namespace murla::ui
