/*
 * Builds the welcome, processing and permissions pages of the guided setup. Constructors create
 * the widgets once, and the processing and permissions pages fill them in refresh, reading the
 * state object and the view anew each time; the welcome page is fixed text. Controls write into
 * the state object, call the view or spawn a task on the state object's main thread, and do not
 * update the widgets themselves. Rows that do not apply are hidden rather than removed, so the
 * layout and the pointers to them stay valid.
 */
#include "ui/onboarding/OnboardingSetupPages.hpp"

#include "app/inference/WhisperCLILocalTranscriber.hpp"
#include "app/onboarding/OnboardingSetupPages.hpp"
#include "app/state/MurlaAppState.hpp"
#include "base/async/TaskHandle.hpp"
#include "ui/design/DesignFont.hpp"
#include "ui/design/Palette.hpp"
#include "ui/design/SymbolLabel.hpp"
#include "ui/onboarding/ChecklistRow.hpp"
#include "ui/onboarding/EmailCodeSignInCard.hpp"
#include "ui/onboarding/OnboardingView.hpp"
#include "ui/onboarding/TrackCard.hpp"
#include "ui/settings/SettingsWidgets.hpp"
#include "ui/settings/TranslationLanguageMenu.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QScrollArea>
#include <QVBoxLayout>

namespace murla::ui {

namespace {

void setForeground(QWidget* widget, const QColor& colour) {
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, colour);
    widget->setPalette(palette);
}

// Makes a wrapping label owned by parent. Plain text format keeps Qt from reading markup into
// content that looks like HTML, which matters for labels later filled with error messages.
QLabel* text(std::string_view content, const QFont& font, const QColor& colour, QWidget* parent) {
    auto* label = new QLabel(qs(content), parent);
    label->setFont(font);
    label->setWordWrap(true);
    label->setTextFormat(Qt::PlainText);
    setForeground(label, colour);
    return label;
}

void setTextIfChanged(QLabel* label, std::string_view content) {
    const QString value = qs(content);
    if (label->text() != value) {
        label->setText(value);
    }
}

// The scroll view of the processing and permissions pages around a column with spacing 12.
QVBoxLayout* scrollingColumn(QWidget* page) {
    // Gives the page a scroll area and returns the column inside it. Callers must parent their
    // widgets to column->parentWidget(), the scrolled content, and not to the page, or they would
    // not scroll.
    auto* outer = new QVBoxLayout(page);
    outer->setContentsMargins(0, 0, 0, 0);
    auto* scroll = new QScrollArea(page);
    // Lets the content follow the viewport's width, so labels wrap there; horizontal scrolling is
    // turned off below.
    scroll->setWidgetResizable(true);
    scroll->setFrameShape(QFrame::NoFrame);
    // Only a page taller than the window shows a scroll bar; an empty one reads as broken.
    scroll->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    scroll->setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    scroll->viewport()->setAutoFillBackground(false);
    auto* content = new QWidget(scroll);
    scroll->setWidget(content);
    // setWidget fills the content with the palette's window grey; the page's cream shows through.
    content->setAutoFillBackground(false);
    outer->addWidget(scroll);
    auto* column = new QVBoxLayout(content);
    // The 8 on the right keeps the cards and rows clear of the vertical scroll bar.
    column->setContentsMargins(0, 0, 8, 0);
    column->setSpacing(12);
    return column;
}

bool localSupported(const OnboardingView& view) {
    return view.appState().localModelResourcePreflight().hardware.supportsLocalTextModels;
}

} // namespace

OnboardingWelcomePage::OnboardingWelcomePage(OnboardingView& view)
    : OnboardingPage(MacOnboardingStep::welcome, view) {
    auto* column = new QVBoxLayout(this);
    // Wide enough that the longest line keeps its last word ("… working in.").
    column->setContentsMargins(45, 0, 45, 0);
    column->setSpacing(22);
    // With the matching stretch at the end, this centres the lines vertically.
    column->addStretch(1);
    const QFont font = designFont(18, QFont::Medium);
    for (const OnboardingWelcomeLine& line : kOnboardingWelcomeLines) {
        auto* row = new QHBoxLayout();
        row->setSpacing(10);
        auto* symbol = new SymbolLabel(20, this);
        symbol->setSymbol(line.systemImage, color(MurlaColor::accent));
        row->addWidget(symbol, 0, Qt::AlignVCenter);
        row->addWidget(text(line.text, font, color(MurlaColor::ink), this), 1);
        column->addLayout(row);
    }
    auto* note = text(kOnboardingWelcomeNote, textStyleFont(TextStyle::callout),
                      color(MurlaColor::inkSoft), this);
    note->setContentsMargins(0, 8, 0, 0);
    column->addWidget(note);
    column->addStretch(1);
}

// Builds the row with one menu for each side of the translation pair. A menu choice goes straight
// into the state object, and the row catches up when refresh is next called. The callbacks hold
// the state object by reference, so it must outlive the menus.
TranslationPairRow::TranslationPairRow(OnboardingView& view, QWidget* parent)
    : QWidget(parent), view_(view) {
    auto* row = new QHBoxLayout(this);
    row->setContentsMargins(8, 8, 8, 8);
    row->setSpacing(10);
    auto* symbol = new SymbolLabel(16, this);
    symbol->setSymbol("translate", color(MurlaColor::accent));
    symbol->setFixedWidth(20);
    row->addWidget(symbol, 0, Qt::AlignVCenter);
    auto* texts = new QVBoxLayout();
    texts->setSpacing(2);
    auto* titleLine = new QHBoxLayout();
    titleLine->setSpacing(6);
    titleLine->addWidget(text(kTranslationPairTitle, textStyleFont(TextStyle::callout),
                              color(MurlaColor::ink), this));
    pair_ = text("", textStyleFont(TextStyle::caption2), color(MurlaColor::accent), this);
    // A chip of its own: "English <-> Spanish" on one line.
    pair_->setWordWrap(false);
    titleLine->addWidget(pair_);
    titleLine->addStretch(1);
    texts->addLayout(titleLine);
    texts->addWidget(
        text(kTranslationPairDetail, textStyleFont(TextStyle::caption), secondaryLabel(), this));
    row->addLayout(texts, 1);
    row->addSpacing(8);
    MurlaAppState& state = view.appState();
    first_ =
        new TranslationLanguageMenu(QStringLiteral("Language A"), TranslationPairSide::first, this);
    // Name and code are separate values with separate callbacks, so one choice may change either
    // or both.
    first_->onNameChosen = [&state](const std::string& name) {
        state.translationFirstLanguageName.set(name);
    };
    first_->onCodeChosen = [&state](const std::string& code) {
        state.translationFirstLanguageCode.set(code);
    };
    second_ = new TranslationLanguageMenu(QStringLiteral("Language B"), TranslationPairSide::second,
                                          this);
    second_->onNameChosen = [&state](const std::string& name) {
        state.translationSecondLanguageName.set(name);
    };
    second_->onCodeChosen = [&state](const std::string& code) {
        state.translationSecondLanguageCode.set(code);
    };
    auto* arrows = new SymbolLabel(10, this);
    arrows->setSymbol("arrow.left.arrow.right", secondaryLabel());
    row->addWidget(first_, 0, Qt::AlignVCenter);
    row->addWidget(arrows, 0, Qt::AlignVCenter);
    row->addWidget(second_, 0, Qt::AlignVCenter);
    // Fills the label and menus now, so the row is complete before the page's first refresh.
    refresh();
}

// The chip shows the pair as currentTranslationPair gives it, while the menus get the stored names
// and codes directly.
void TranslationPairRow::refresh() {
    MurlaAppState& state = view_.appState();
    const TranslationLanguagePair pair = state.currentTranslationPair();
    setTextIfChanged(pair_, translationPairLabel(pair.firstLanguageName, pair.secondLanguageName));
    first_->setStoredLanguage(state.translationFirstLanguageName.value(),
                              state.translationFirstLanguageCode.value());
    second_->setStoredLanguage(state.translationSecondLanguageName.value(),
                               state.translationSecondLanguageCode.value());
}

void TranslationPairRow::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    shape.addRoundedRect(QRectF(rect()), 8, 8);
    QColor fill = QColor::fromRgb(0, 0, 0);
    // Comes to an alpha of 0.03, the same wash as ChecklistRow paints, so the rows on the
    // permissions page match.
    fill.setAlphaF(0.5F * 0.06F);
    painter.fillPath(shape, fill);
}

// Creates the widgets for both tracks, cloud and local, in one column; refresh decides which of
// them show. Both error labels start empty and sit directly under the row they belong to.
OnboardingProcessingPage::OnboardingProcessingPage(OnboardingView& view)
    : OnboardingPage(MacOnboardingStep::processing, view) {
    QVBoxLayout* column = scrollingColumn(this);
    QWidget* content = column->parentWidget();
    column->addWidget(text(kOnboardingProcessingIntro, textStyleFont(TextStyle::callout),
                           color(MurlaColor::inkSoft), content));
    auto* cards = new QHBoxLayout();
    cards->setSpacing(16);
    // Position carries meaning: refresh treats cards_[0] as the cloud card and any other as the
    // local one, so the order here must stay.
    for (std::size_t i = 0; i < cards_.size(); ++i) {
        cards_[i] = new TrackCard(content);
        cards_[i]->setMinimumHeight(290);
        // The card names its own track and the view stores the choice; nothing is redrawn here.
        cards_[i]->onSelect = [&view](OnboardingTrack track) { view.setPreferredTrack(track); };
        cards->addWidget(cards_[i], 1, Qt::AlignTop);
    }
    column->addLayout(cards);
    note_ = text("", textStyleFont(TextStyle::caption), color(MurlaColor::inkSoft), content);
    column->addWidget(note_);

    MurlaAppState& state = view.appState();
    account_ = new ChecklistRow(content);
    column->addWidget(account_);
    // The compact form of the card, wired to the state object's own flows. It shares the column
    // with account_, and refresh shows at most one of the two.
    signInCard_ = new EmailCodeSignInCard(state, stateSignInActions(state), true, content);
    column->addWidget(signInCard_);
    usage_ = new ChecklistRow(content);
    column->addWidget(usage_);
    usageError_ = text("", textStyleFont(TextStyle::caption), systemRed(), content);
    column->addWidget(usageError_);
    local_ = new ChecklistRow(content);
    column->addWidget(local_);
    localError_ = text("", textStyleFont(TextStyle::caption), systemRed(), content);
    column->addWidget(localError_);
    column->addStretch(1);
}

ChecklistRow* OnboardingProcessingPage::cloudAccountRow() const {
    // Asks for visibility relative to the page, so the row counts as present even while the page
    // itself is not on screen.
    return account_->isVisibleTo(this) ? account_ : nullptr;
}

// Reads everything once, updates the two cards and the note, then shows the rows of the preferred
// track. Visibility is set on every run, so switching tracks back and forth leaves nothing over
// from the other one.
void OnboardingProcessingPage::refresh() {
    OnboardingView& v = view();
    MurlaAppState& state = v.appState();
    LocalModelDownloadManager& models = v.localModels();
    const bool supported = localSupported(v);
    const auto statusMessage = models.localRuntimeStatusMessage();
    for (TrackCard* card : cards_) {
        const OnboardingTrack track =
            card == cards_[0] ? OnboardingTrack::cloud : OnboardingTrack::local;
        card->setContent(trackCard(track, v.preferredTrack(), supported, statusMessage));
    }
    setTextIfChanged(note_,
                     trackActivationNote(v.preferredTrack(),
                                         state.canActivateCloudOnboardingTrack(), supported));

    const bool local = v.preferredTrack() == OnboardingTrack::local;
    const Timestamp now = state.services.currentDate();
    // The murla:: prefix is needed: inside this class the plain name finds the member
    // cloudAccountRow() and hides the free function.
    const CloudAccountRowContent account =
        murla::cloudAccountRow(state.cloudAuthSession.value(), state.devUnsafeUserID.value(), now);
    const bool signingIn = state.cloudAuthState.value().kind() == CloudAuthState::Kind::signingIn;
    // On the cloud track exactly one of the two shows: with showsSignInCard true it is the card,
    // with false the account row. On the local track both conditions are false and neither shows.
    signInCard_->setVisible(!local && account.showsSignInCard);
    account_->setVisible(!local && !account.showsSignInCard);
    // While the sign-in card is wanted the row is hidden, so its inputs are left as they were.
    if (!account.showsSignInCard) {
        account_->setInputs(
            account.row, [&state] { spawn(state.mainThread(), state.refreshCloudSession(false)); },
            signingIn);
    }
    usage_->setVisible(!local);
    // Filled even while hidden on the local track, so it is current when the user switches back.
    usage_->setInputs(
        murla::cloudUsageRow(state.accountUsage.value()),
        [&state] { spawn(state.mainThread(), state.refreshAccountOverview(false)); }, signingIn);
    // A failed refresh would otherwise leave no trace on this page.
    const std::string& usageError = state.accountManagementErrorMessage.value();
    // The label shows only on the cloud track and with a message, so an empty one takes no space
    // in the column.
    usageError_->setVisible(!local && !usageError.empty());
    setTextIfChanged(usageError_, usageError);

    local_->setVisible(local);
    // The selection decisions and readiness are worked out only when the row shows; on the cloud
    // track they are not needed.
    if (local) {
        LocalModelRowInputs inputs;
        inputs.localRuntimeStatusMessage = statusMessage;
        inputs.installedCount = models.installedRecords.value().size();
        // Combines hardware support, the two model choices made without a given preference, and
        // whether a Whisper runtime is present.
        inputs.readiness = LocalOfflineReadiness(
            supported, models.rewriteSelectionDecision(std::nullopt),
            models.transcriptionSelectionDecision(std::nullopt), v.hasWhisperRuntime());
        inputs.hasPreparedParakeet = state.hasPreparedParakeetRecognition();
        inputs.needsStarterPack = state.needsLocalStarterPack(models);
        inputs.starterDownloadInProgress = models.hasStarterDownloadInProgress();
        const LocalModelRowContent row = murla::localModelRow(inputs);
        // Stays empty for any other row action, and ChecklistRow then shows no button, even if the
        // row has an action title.
        std::function<void()> action;
        if (row.action == LocalModelRowAction::downloadStarterPack) {
            action = [&state, &models] { state.downloadLocalStarterPack(models); };
        } else if (row.action == LocalModelRowAction::refreshRegistry) {
            action = [&state, &models] {
                // The base URL is read when the button is pressed, so a change made since this
                // refresh is used.
                spawn(state.mainThread(), models.refreshRegistry(state.apiBaseURLString.value()));
            };
        }
        local_->setInputs(row.row, std::move(action), signingIn);
    }
    // A failed starter download (offline, say) would otherwise only turn the button back.
    const std::string& localError = models.errorMessage.value();
    // As with the usage error, the text shows only on its own track; it is still updated while
    // hidden.
    localError_->setVisible(local && !localError.empty());
    setTextIfChanged(localError_, localError);
}

OnboardingPermissionsPage::OnboardingPermissionsPage(OnboardingView& view)
    : OnboardingPage(MacOnboardingStep::permissions, view) {
    QVBoxLayout* column = scrollingColumn(this);
    QWidget* content = column->parentWidget();
    accessibility_ = new ChecklistRow(content);
    microphone_ = new ChecklistRow(content);
    pair_ = new TranslationPairRow(view, content);
    column->addWidget(accessibility_);
    column->addWidget(microphone_);
    column->addWidget(pair_);
    column->addWidget(text(kOnboardingPermissionsNote, textStyleFont(TextStyle::caption),
                           color(MurlaColor::inkSoft), content));
    column->addStretch(1);
}

// Redraws the two permission rows and the language pair from current values. The rows are rebuilt
// from scratch each time, so a settings message replaces the normal detail only for as long as its
// condition holds.
void OnboardingPermissionsPage::refresh() {
    MurlaAppState& state = view().appState();
    // The press reads the permission as it is then, not as the row was drawn.
    ChecklistRowInputs row = accessibilityPermissionRow(state.hasAccessibilityPermission.value());
    // A Grant that could not open the settings says why in the row's own line.
    if (!state.hasAccessibilityPermission.value() &&
        !state.accessibilitySettingsMessage.value().empty()) {
        row.detail = state.accessibilitySettingsMessage.value();
    }
    accessibility_->setInputs(row, [&state] {
        // The lambda looks the value up again at the press: if the permission was granted after
        // the last refresh, the button only rechecks it and does not ask again.
        if (state.hasAccessibilityPermission.value()) {
            state.refreshAccessibilityPermission();
        } else {
            state.grantAccessibilityPermission();
        }
    });
    // With no action the microphone row never has a button; it only reports the permission.
    microphone_->setInputs(microphonePermissionRow(view().microphonePermissionGranted()), nullptr);
    // The pair row follows no values itself, so it changes only when the page passes the refresh
    // on.
    pair_->refresh();
}

} // namespace murla::ui
