/*
 * Builds the General settings page as a scrolling column of group boxes and keeps it in step with
 * MurlaAppState. The build methods create the widgets and connect user actions to writes or calls
 * on the state; refresh() carries values the other way, from the state into the widgets.
 * followState() ties the two together by having changes to the listed state values lead to a
 * refresh. Because refresh() also moves controls that write to the state, it blocks their signals
 * while it does so. The model manager, the updater and the file chooser may each be null, and the
 * parts that depend on them are then left out or hidden.
 */
#include "ui/settings/GeneralPane.hpp"

#include "app/inference/WhisperCLILocalTranscriber.hpp"
#include "app/settings/GeneralPaneState.hpp"
#include "app/state/MurlaAppState.hpp"
#include "base/BuildVersion.hpp"
#include "base/async/TaskHandle.hpp"
#include "core/rewrite/RewriteSmallFixFilter.hpp"
#include "ui/design/CoalescedRefresh.hpp"
#include "ui/design/Palette.hpp"
#include "ui/design/SymbolLabel.hpp"
#include "ui/popover/CheckForUpdatesView.hpp"
#include "ui/settings/RewriteHistorySection.hpp"
#include "ui/settings/SettingsWidgets.hpp"
#include "ui/settings/StatusRow.hpp"
#include "ui/settings/TranslationLanguageMenu.hpp"

#include <QButtonGroup>
#include <QCheckBox>
#include <QGroupBox>
#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QScrollArea>
#include <QSignalBlocker>
#include <QVBoxLayout>

namespace murla::ui {

namespace {

// The build's own version; "unknown" is what the build says when it was not told.
std::optional<std::string> buildValue(std::string_view value) {
    // Turns both forms of "not told" into no value, so appVersion() gets a real string or nothing.
    // The match is exact: "" and "unknown" give nullopt, while "Unknown" would pass through as a
    // version.
    if (value.empty() || value == "unknown") {
        return std::nullopt;
    }
    return std::string(value);
}

// The selected model IDs are plain strings in which empty stands for no selection; the selection
// decisions are given nullopt for that instead of an ID that is "".
std::optional<std::string> nonEmpty(const std::string& id) {
    return id.empty() ? std::nullopt : std::optional<std::string>(id);
}

} // namespace

// The order of the addWidget calls is the order on the page. A null chooser leaves out both the
// history and the account section, so history_ and account_ are not created on that path. The
// updater is used only while building, whereas the state and the model manager are kept and must
// outlive the pane.
GeneralPane::GeneralPane(MurlaAppState& state, LocalModelDownloadManager* localModels,
                         Updater* updater, SaveFileChooser* chooser,
                         AccountDataActions accountDataActions,
                         const SignInCardFactory& makeSignInCard, QWidget* parent)
    : QWidget(parent), state_(state), localModels_(localModels) {
    setObjectName(QStringLiteral("generalPane"));

    const auto [content, layout] = makeScrollingPane(*this, QStringLiteral("General"));

    layout->addWidget(buildProcessingSection(content));
    layout->addWidget(buildWritingSection(content));

    if (chooser != nullptr) {
        history_ = new RewriteHistorySection(state_, *chooser, content);
        layout->addWidget(history_);
    }

    layout->addWidget(buildStatusSection(content));

    if (chooser != nullptr) {
        auto* account = new QGroupBox(QStringLiteral("Account"), content);
        auto* accountLayout = new QVBoxLayout(account);
        account_ = new AccountSection(state_, *chooser, std::move(accountDataActions),
                                      makeSignInCard, account);
        accountLayout->addWidget(account_);
        layout->addWidget(account);
    }

    layout->addWidget(buildTranslationSection(content));
    layout->addWidget(buildUpdatesSection(content, updater));
    layout->addStretch(1);

    // Both calls come after all the sections are built, since refresh() uses their widgets without
    // null checks. The direct refresh() gives the rows, captions and menus their first content.
    followState();
    refresh();
}

QGroupBox* GeneralPane::buildProcessingSection(QWidget* content) {
    // Processing.
    auto* processing = new QGroupBox(QStringLiteral("Processing"), content);
    auto* processingLayout = new QVBoxLayout(processing);
    auto* modeRow = new QHBoxLayout();
    modeRow->addWidget(new QLabel(QStringLiteral("Processing"), processing));
    modeRow->addStretch(1);
    cloud_ = new QPushButton(QStringLiteral("Cloud"), processing);
    cloud_->setObjectName(QStringLiteral("processingCloud"));
    local_ = new QPushButton(QStringLiteral("Local"), processing);
    local_->setObjectName(QStringLiteral("processingLocal"));
    // Exclusive, so checking one button unchecks the other and refresh() needs to set just the
    // button that matches the mode. The group does not own the buttons; their parent is the group
    // box.
    auto* modes = new QButtonGroup(this);
    modes->setExclusive(true);
    for (QPushButton* button : {cloud_, local_}) {
        button->setCheckable(true);
        modes->addButton(button);
        modeRow->addWidget(button);
    }
    processingLayout->addLayout(modeRow);
    processingCaption_ = caption(QString(), processing);
    processingCaption_->setObjectName(QStringLiteral("processingCaption"));
    processingLayout->addWidget(processingCaption_);
    // Only a click chooses: a refresh moving the checked button writes nothing.
    connect(cloud_, &QPushButton::clicked, this, [this] { chooseMode(false); });
    connect(local_, &QPushButton::clicked, this, [this] { chooseMode(true); });
    return processing;
}

QGroupBox* GeneralPane::buildWritingSection(QWidget* content) {
    // Writing.
    auto* writing = new QGroupBox(QStringLiteral("Writing"), content);
    auto* writingLayout = new QVBoxLayout(writing);
    ignoreSmallFixes_ = new QCheckBox(QStringLiteral("Ignore small fixes"), writing);
    ignoreSmallFixes_->setObjectName(QStringLiteral("ignoreSmallFixes"));
    writingLayout->addWidget(ignoreSmallFixes_);
    writingLayout->addWidget(caption(qs(RewriteSmallFixPolicyCopy::settingsDescription), writing));
    // toggled also fires when code calls setChecked(), unlike clicked, so refresh() must block
    // this box's signals before it copies the state in.
    connect(ignoreSmallFixes_, &QCheckBox::toggled, this,
            [this](bool on) { state_.ignoreSmallFixes.set(on); });
    return writing;
}

// The rows are created without content here; refresh() fills them and decides whether the
// accessibility buttons and the local models row are visible.
QGroupBox* GeneralPane::buildStatusSection(QWidget* content) {
    // Status.
    auto* status = new QGroupBox(QStringLiteral("Status"), content);
    auto* statusLayout = new QVBoxLayout(status);
    accessibilityRow_ = new StatusRow(status);
    accessibilityRow_->setObjectName(QStringLiteral("statusAccessibility"));
    statusLayout->addWidget(accessibilityRow_);
    // One container for the three buttons lets refresh() show or hide them with a single call, and
    // its zero margins keep them in line with the row above.
    accessibilityButtons_ = new QWidget(status);
    accessibilityButtons_->setObjectName(QStringLiteral("accessibilityButtons"));
    auto* buttons = new QHBoxLayout(accessibilityButtons_);
    buttons->setContentsMargins(0, 0, 0, 0);
    auto* grant = new QPushButton(QStringLiteral("Grant"), accessibilityButtons_);
    grant->setObjectName(QStringLiteral("accessibilityGrant"));
    auto* recheck = new QPushButton(QStringLiteral("Re-check"), accessibilityButtons_);
    recheck->setObjectName(QStringLiteral("accessibilityRecheck"));
    auto* open = new QPushButton(QStringLiteral("Open Settings"), accessibilityButtons_);
    open->setObjectName(QStringLiteral("accessibilityOpenSettings"));
    buttons->addWidget(grant);
    buttons->addWidget(recheck);
    buttons->addWidget(open);
    buttons->addStretch(1);
    statusLayout->addWidget(accessibilityButtons_);
    // These handlers do not redraw. The permission and the settings message are both followed, so
    // a change to either one brings the row up to date.
    connect(grant, &QPushButton::clicked, this, [this] { state_.grantAccessibilityPermission(); });
    connect(recheck, &QPushButton::clicked, this,
            [this] { state_.refreshAccessibilityPermission(); });
    connect(open, &QPushButton::clicked, this, [this] { state_.openAccessibilitySettings(); });
    accountRow_ = new StatusRow(status);
    accountRow_->setObjectName(QStringLiteral("statusAccount"));
    statusLayout->addWidget(accountRow_);
    localModelsRow_ = new StatusRow(status);
    localModelsRow_->setObjectName(QStringLiteral("statusLocalModels"));
    statusLayout->addWidget(localModelsRow_);
    return status;
}

QGroupBox* GeneralPane::buildTranslationSection(QWidget* content) {
    // Translation.
    auto* translation = new QGroupBox(QStringLiteral("Translation"), content);
    auto* translationLayout = new QVBoxLayout(translation);
    auto* pairRow = new QHBoxLayout();
    pairRow->setSpacing(10);
    firstLanguage_ = new TranslationLanguageMenu(QStringLiteral("First language"),
                                                 TranslationPairSide::first, translation);
    // Name and code are separate state values with separate callbacks. Each callback writes its
    // own value and leaves the other alone, for this menu and for the second one.
    firstLanguage_->onNameChosen = [this](const std::string& name) {
        state_.translationFirstLanguageName.set(name);
    };
    firstLanguage_->onCodeChosen = [this](const std::string& code) {
        state_.translationFirstLanguageCode.set(code);
    };
    secondLanguage_ = new TranslationLanguageMenu(QStringLiteral("Second language"),
                                                  TranslationPairSide::second, translation);
    secondLanguage_->onNameChosen = [this](const std::string& name) {
        state_.translationSecondLanguageName.set(name);
    };
    secondLanguage_->onCodeChosen = [this](const std::string& code) {
        state_.translationSecondLanguageCode.set(code);
    };
    auto* arrows = new SymbolLabel(12, translation);
    arrows->setSymbol("arrow.left.arrow.right", secondaryLabel());
    pairRow->addWidget(firstLanguage_, 0, Qt::AlignVCenter);
    pairRow->addWidget(arrows, 0, Qt::AlignVCenter);
    pairRow->addWidget(secondLanguage_, 0, Qt::AlignVCenter);
    pairRow->addStretch(1);
    translationLayout->addLayout(pairRow);
    translationLayout->addWidget(caption(
        QStringLiteral("Translate detects direction between these two languages."), translation));
    return translation;
}

QGroupBox* GeneralPane::buildUpdatesSection(QWidget* content, Updater* updater) {
    // Updates.
    auto* updates = new QGroupBox(QStringLiteral("Updates"), content);
    auto* updatesLayout = new QVBoxLayout(updates);
    auto* versionRow = new QHBoxLayout();
    versionRow->addWidget(new QLabel(QStringLiteral("Version"), updates));
    versionRow->addStretch(1);
    // Set once, as the version cannot change while the app runs; refresh() does not touch this
    // label.
    version_ = new QLabel(
        qs(general_pane::appVersion(buildValue(murla::appVersion()), buildValue(buildNumber()))),
        updates);
    version_->setObjectName(QStringLiteral("appVersion"));
    version_->setTextInteractionFlags(Qt::TextSelectableByMouse);
    versionRow->addWidget(version_);
    updatesLayout->addLayout(versionRow);
    // Without an updater the section still shows the version, and checkForUpdates_ is not created.
    if (updater != nullptr) {
        checkForUpdates_ = new CheckForUpdatesView(*updater, updates);
        updatesLayout->addWidget(checkForUpdates_, 0, Qt::AlignLeft);
    }
    return updates;
}

// A state value that refresh() starts to read needs a follow() here too, or its changes stay off
// screen until something else causes a redraw. Some entries, such as localSpeechRecognitionEngine
// and parakeetRuntimeState, are followed although refresh() does not read them by name. The
// hardware check has no entry, so it is looked at again only when a redraw happens.
void GeneralPane::followState() {
    refresh_ = std::make_unique<CoalescedRefresh>(this, [this] { refresh(); });
    refresh_->follow(state_.activeMode);
    refresh_->follow(state_.ignoreSmallFixes);
    refresh_->follow(state_.hasAccessibilityPermission);
    refresh_->follow(state_.accessibilitySettingsMessage);
    refresh_->follow(state_.hasWhisperRuntime);
    refresh_->follow(state_.cloudAuthSession);
    refresh_->follow(state_.cloudSession);
    refresh_->follow(state_.dictationPostProcessingMode);
    refresh_->follow(state_.localSpeechRecognitionEngine);
    refresh_->follow(state_.parakeetRuntimeState);
    refresh_->follow(state_.translationFirstLanguageName);
    refresh_->follow(state_.translationFirstLanguageCode);
    refresh_->follow(state_.translationSecondLanguageName);
    refresh_->follow(state_.translationSecondLanguageCode);
    if (localModels_ != nullptr) {
        refresh_->follow(localModels_->installedRecords);
        refresh_->follow(localModels_->selectedRewriteModelID);
        refresh_->follow(localModels_->selectedTranscriptionModelID);
    }
}

// Defined here, where CoalescedRefresh is a complete type, as the smart pointer holding it needs
// for deletion.
GeneralPane::~GeneralPane() = default;

// Stores the mode before asking for the warm-up, so the request is made with the new mode in
// place. A click on the button already checked also arrives here, so choosing Local twice requests
// a warm-up twice; Cloud requests none.
void GeneralPane::chooseMode(bool local) {
    state_.activeMode.set(local ? ProcessingMode::local : ProcessingMode::cloud);
    if (local) {
        // Not user-initiated: the automatic warm-up rules apply, and a warm-up already running
        // leaves this one waiting in the single pending slot. The pane does not keep the task.
        spawn(state_.mainThread(),
              state_.requestLocalModelWarmup(LocalModelWarmupTrigger::settings));
    }
    refresh();
}

// Reads everything afresh from the state and the model manager and keeps no copy, so it can be
// called at any time after construction and as often as needed.
void GeneralPane::refresh() {
    const ProcessingMode mode = state_.activeMode.value();
    const bool supportsLocal =
        state_.localModelResourcePreflight().hardware.supportsLocalTextModels;
    // On hardware that cannot run local text models the Local button is not offered at all, rather
    // than shown disabled.
    local_->setVisible(supportsLocal);
    {
        const QSignalBlocker blockCloud(cloud_);
        const QSignalBlocker blockLocal(local_);
        (mode == ProcessingMode::local ? local_ : cloud_)->setChecked(true);
    }
    processingCaption_->setText(qs(general_pane::processingCaption(mode)));
    {
        // Without the block, a state change from off to on would check the box, fire toggled and
        // write the value just read back into the state from inside the refresh.
        const QSignalBlocker block(ignoreSmallFixes_);
        ignoreSmallFixes_->setChecked(state_.ignoreSmallFixes.value());
    }

    // The message counts only while permission is missing: not trusted with a message shows that
    // message, not trusted with an empty one keeps the standard text, and trusted ignores any
    // message left over. The buttons follow the same flag.
    const bool trusted = state_.hasAccessibilityPermission.value();
    general_pane::StatusRowContent accessibility = general_pane::accessibilityStatus(trusted);
    // An Open Settings that could not open them says why in the row's own line.
    if (!trusted && !state_.accessibilitySettingsMessage.value().empty()) {
        accessibility.value = state_.accessibilitySettingsMessage.value();
    }
    accessibilityRow_->setContent(accessibility);
    accessibilityButtons_->setVisible(!trusted);
    accountRow_->setContent(general_pane::accountStatus(
        general_pane::accountSummary(state_.cloudSession.value(), state_.cloudAuthSession.value()),
        state_.cloudAuthSession.value().has_value()));
    // Needs both local mode and a model manager. The same flag guards the block below, so
    // localModels_ is not dereferenced when it is null.
    const bool showsLocalModels = mode == ProcessingMode::local && localModels_ != nullptr;
    localModelsRow_->setVisible(showsLocalModels);
    if (showsLocalModels) {
        // Combines hardware support, the decisions for the selected rewrite and transcription
        // models, and the Whisper runtime; the post-processing mode and Parakeet's readiness are
        // added when the row's content is made.
        const LocalOfflineReadiness readiness(
            supportsLocal,
            localModels_->rewriteSelectionDecision(
                nonEmpty(localModels_->selectedRewriteModelID.value())),
            localModels_->transcriptionSelectionDecision(
                nonEmpty(localModels_->selectedTranscriptionModelID.value())),
            state_.hasWhisperRuntime.value());
        localModelsRow_->setContent(
            general_pane::localModelsStatus(readiness, state_.dictationPostProcessingMode.value(),
                                            state_.hasPreparedParakeetRecognition()));
    }

    // Each menu gets name and code together, so a change to either value passes the stored pair
    // again.
    firstLanguage_->setStoredLanguage(state_.translationFirstLanguageName.value(),
                                      state_.translationFirstLanguageCode.value());
    secondLanguage_->setStoredLanguage(state_.translationSecondLanguageName.value(),
                                       state_.translationSecondLanguageCode.value());
}

} // namespace murla::ui
