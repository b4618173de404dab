/*
 * Shows the sign-in form and runs its submissions, with the state object as the single source of
 * what is displayed. Edits and consent are written to the state object's values; changes of those
 * values bring the card back to refresh, which computes the whole content from currentInputs and
 * applies it to the widgets. submit picks the operation for the current step, marks it pending and
 * spawns it as a task that may outlive the card. That task therefore holds a shared alive flag,
 * which the destructor clears, and calls finishSubmission only while the flag is still true.
 */
#include "ui/onboarding/EmailCodeSignInCard.hpp"

#include "app/state/MurlaAppState.hpp"
#include "base/async/TaskHandle.hpp"
#include "ui/design/DesignFont.hpp"
#include "ui/design/MellowButtonStyle.hpp"
#include "ui/design/MurlaMark.hpp"
#include "ui/design/Palette.hpp"
#include "ui/design/SymbolLabel.hpp"
#include "ui/settings/LegalLinks.hpp"
#include "ui/settings/SignInTextField.hpp"

#include <QHBoxLayout>
#include <QLabel>
#include <QPainter>
#include <QPainterPath>
#include <QTimer>
#include <QVBoxLayout>

namespace murla::ui {

namespace {

void setTextIfChanged(QLabel* label, const std::string& text) {
    const QString value = QString::fromStdString(text);
    // Skipping equal text spares a layout pass and repaint on each refresh, which runs for every
    // keystroke.
    if (label->text() != value) {
        label->setText(value);
    }
}

void setForeground(QWidget* widget, const QColor& colour) {
    QPalette palette = widget->palette();
    palette.setColor(QPalette::WindowText, colour);
    widget->setPalette(palette);
}

// The rounded box the field sits in: accent, 2 wide, while its field holds the card's focus,
// else a strong rule, 1 wide.
class SignInFieldBox : public QWidget {
public:
    explicit SignInFieldBox(QWidget* parent) : QWidget(parent) {
        setFixedHeight(46);
        setAttribute(Qt::WA_TransparentForMouseEvents, false);
    }
    void setFocused(bool focused) {
        // refresh calls this every time, so a repaint is requested only on a real change.
        if (focused != focused_) {
            focused_ = focused;
            update();
        }
    }
    bool focused() const { return focused_; }

protected:
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        const double width = focused_ ? 2 : 1;
        // A pen is centred on its path, so the box is inset by half the pen width to keep the
        // outline inside the widget: 1 for the focused width of 2, 0.5 for the plain width of 1.
        const QRectF box = QRectF(rect()).adjusted(width / 2, width / 2, -width / 2, -width / 2);
        QPainterPath shape;
        shape.addRoundedRect(box, 9, 9);
        painter.fillPath(shape, color(MurlaColor::card2));
        painter.setPen(
            QPen(focused_ ? color(MurlaColor::accent) : color(MurlaColor::ruleStrong), width));
        painter.drawPath(shape);
    }

private:
    bool focused_ = false;
};

// A small turning arc in the button's text colour.
class BusySpinner : public QWidget {
public:
    explicit BusySpinner(QWidget* parent) : QWidget(parent), timer_(this) {
        setFixedSize(14, 14);
        setAttribute(Qt::WA_TransparentForMouseEvents);
        timer_.setInterval(80);
        QObject::connect(&timer_, &QTimer::timeout, this, [this] {
            // A step of 30 degrees every 80 ms makes 12 steps, or 960 ms, for a full turn; the
            // modulo keeps the angle between 0 and 330.
            angle_ = (angle_ + 30) % 360;
            update();
        });
    }

protected:
    // The timer runs only while the spinner is shown, so an idle card causes no wake-ups.
    void showEvent(QShowEvent*) override { timer_.start(); }
    void hideEvent(QHideEvent*) override { timer_.stop(); }
    void paintEvent(QPaintEvent*) override {
        QPainter painter(this);
        painter.setRenderHint(QPainter::Antialiasing);
        painter.setPen(QPen(color(MurlaColor::card), 2, Qt::SolidLine, Qt::RoundCap));
        // Qt counts arc angles in sixteenths of a degree, counter-clockwise when positive. The
        // negated start angle turns the arc clockwise, and 270 * 16 = 4320 leaves a quarter of the
        // circle open.
        painter.drawArc(QRectF(rect()).adjusted(2, 2, -2, -2), -angle_ * 16, 270 * 16);
    }

private:
    QTimer timer_;
    int angle_ = 0;
};

} // namespace

namespace {

// One of the state object's sign-in flows, while the state object exists. The flows watch
// their state object's lifetime themselves; the card may go first.
Task<void> runStateSignInFlow(std::weak_ptr<MurlaAppState> weakState,
                              Task<void> (MurlaAppState::*flow)()) {
    auto state = weakState.lock();
    if (!state) {
        co_return;
    }
    // The flow is started through the locked pointer, then the strong reference is dropped before
    // the wait. Held across co_await, it would keep the state object alive for as long as the
    // request takes.
    Task<void> call = ((*state).*flow)();
    state.reset();
    co_await std::move(call);
}

} // namespace

EmailCodeSignInActions stateSignInActions(MurlaAppState& appState) {
    // The actions hold a weak pointer, so a card that stores them does not prolong the state
    // object's life. It needs an appState owned by a shared_ptr; otherwise the weak pointer is
    // empty and each action does nothing.
    std::weak_ptr<MurlaAppState> weakState = appState.weak_from_this();
    return EmailCodeSignInActions{
        .sendEmailCode =
            [weakState] {
                return runStateSignInFlow(weakState, &MurlaAppState::sendClerkEmailCode);
            },
        .verifyEmailCode =
            [weakState] {
                return runStateSignInFlow(weakState, &MurlaAppState::verifyClerkEmailCode);
            },
        .cancelEmailCodeEntry =
            [weakState] {
                if (auto state = weakState.lock()) {
                    state->cancelClerkEmailCodeEntry();
                }
            },
    };
}

// The submission: the operation always runs to its end; the pending flag is cleared only while
// the card still exists.
Task<void> runSignInSubmission(std::function<Task<void>()> operation, std::shared_ptr<bool> alive,
                               EmailCodeSignInCard* card) {
    // An empty operation counts as finished at once, so the pending flag is still cleared below.
    // The operation is a by-value parameter and lives in the coroutine frame, which keeps its
    // captures alive across the wait.
    if (operation) {
        Task<void> call = operation();
        co_await std::move(call);
    }
    // The flag is read after the wait and before card is touched, since the card may have been
    // destroyed meanwhile. The task's own shared_ptr keeps the flag itself readable.
    if (*alive) {
        card->finishSubmission();
    }
}

// Builds every widget except the text field, which the closing refreshNow creates through
// replaceField; from then on field_ is never null. refresh_ is declared as the last member, so it
// is destroyed before the members its callback uses.
EmailCodeSignInCard::EmailCodeSignInCard(MurlaAppState& appState, EmailCodeSignInActions actions,
                                         bool compact, QWidget* parent)
    : QFrame(parent), appState_(appState), actions_(std::move(actions)), compact_(compact),
      refresh_(this, [this] { refresh(); }) {
    setObjectName(QStringLiteral("EmailCodeSignInCard"));
    if (compact) {
        setMaximumWidth(460);
    }
    // This content serves only for measures that depend on compact, such as padding, spacing, mark
    // size and title size. The texts come from the first refresh.
    SignInCardInputs initialInputs;
    initialInputs.compact = compact;
    const SignInCardContent initial = signInCard(initialInputs);
    column_ = new QVBoxLayout(this);
    const int padding = static_cast<int>(initial.padding);
    column_->setContentsMargins(padding, padding, padding, padding);
    column_->setSpacing(static_cast<int>(initial.spacing));

    // Header.
    auto* header = new QHBoxLayout();
    header->setSpacing(12);
    header->addWidget(
        new MurlaMark(initial.markSize, color(MurlaColor::card), color(MurlaColor::accent), this),
        0, Qt::AlignTop);
    auto* titles = new QVBoxLayout();
    titles->setSpacing(5);
    title_ = new QLabel(this);
    title_->setFont(designFont(initial.titlePointSize, QFont::DemiBold));
    setForeground(title_, color(MurlaColor::ink));
    subtitle_ = new QLabel(this);
    subtitle_->setFont(designFont(13));
    subtitle_->setWordWrap(true);
    subtitle_->setTextFormat(Qt::PlainText);
    setForeground(subtitle_, color(MurlaColor::inkSoft));
    titles->addWidget(title_);
    titles->addWidget(subtitle_);
    header->addLayout(titles, 1);
    column_->addLayout(header);

    // Field group.
    auto* group = new QVBoxLayout();
    group->setSpacing(7);
    caption_ = new QLabel(this);
    caption_->setFont(designFont(12, QFont::DemiBold));
    setForeground(caption_, color(MurlaColor::inkSoft));
    group->addWidget(caption_);
    fieldBox_ = new SignInFieldBox(this);
    auto* boxLayout = new QHBoxLayout(fieldBox_);
    boxLayout->setContentsMargins(2, 0, 2, 0);
    group->addWidget(fieldBox_);
    column_->addLayout(group);

    consent_ = new LegalAcceptanceControls(compact, this);
    setForeground(consent_, color(MurlaColor::inkSoft));
    // Consent goes to the state object rather than into the card; the followed value then brings
    // the change back through refresh.
    consent_->onConsentChanged = [this](bool accepted) {
        appState_.clerkConsentAccepted.set(accepted);
    };
    column_->addWidget(consent_);

    errorRow_ = new QWidget(this);
    errorRow_->setObjectName(QStringLiteral("signInErrorRow"));
    errorRow_->setAutoFillBackground(true);
    errorRow_->setStyleSheet(
        QStringLiteral("#signInErrorRow { background: %1; border-radius: 6px; }")
            .arg(color(MurlaColor::garnetSoft).name()));
    auto* errorLayout = new QHBoxLayout(errorRow_);
    errorLayout->setContentsMargins(10, 10, 10, 10);
    errorLayout->setSpacing(6);
    auto* errorSymbol = new SymbolLabel(14, errorRow_);
    errorSymbol->setSymbol("exclamationmark.circle", color(MurlaColor::garnet));
    errorLayout->addWidget(errorSymbol, 0, Qt::AlignTop);
    errorText_ = new QLabel(errorRow_);
    errorText_->setFont(designFont(12));
    errorText_->setWordWrap(true);
    errorText_->setTextFormat(Qt::PlainText);
    setForeground(errorText_, color(MurlaColor::garnet));
    errorLayout->addWidget(errorText_, 1);
    column_->addWidget(errorRow_);

    primaryHolder_ = new QWidget(this);
    auto* holderLayout = new QHBoxLayout(primaryHolder_);
    holderLayout->setContentsMargins(0, 0, 0, 0);
    auto* primary = new MellowButton(MellowButtonKind::primary, QString(), primaryHolder_);
    // The text area of 24 plus the style's padding above and below gives the least height.
    primary->setMinimumHeight(24 + 2 * static_cast<int>(MellowButtonStyle::kVerticalPadding));
    primary->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Fixed);
    connect(primary, &QAbstractButton::clicked, this, [this] { submit(); });
    primary_ = primary;
    holderLayout->addWidget(primary_);
    // The spinner is a child of the button but in no layout, so refresh places it by hand. It
    // ignores the mouse, and clicks on it reach the button.
    spinner_ = new BusySpinner(primary_);
    spinner_->hide();
    column_->addWidget(primaryHolder_);

    auto* useAnother =
        new MellowButton(MellowButtonKind::ghost, QStringLiteral("Use another email"), this);
    useAnother->setAccessibleName(QStringLiteral("Use another email"));
    connect(useAnother, &QAbstractButton::clicked, this, [this] {
        if (actions_.cancelEmailCodeEntry) {
            // Called through a copy, so the function being run does not depend on actions_ staying
            // unchanged during the call.
            auto cancel = actions_.cancelEmailCodeEntry;
            cancel();
        }
    });
    useAnotherEmail_ = useAnother;
    column_->addWidget(useAnotherEmail_, 0, Qt::AlignHCenter);

    // These are the seven state values that currentInputs reads; a value added there must be
    // followed here too, or its changes will not reach the card. submissionPending_ belongs to the
    // card, so submit and finishSubmission ask for their refresh themselves.
    refresh_.follow(appState_.clerkEmailCodeSent);
    refresh_.follow(appState_.clerkEmailInput);
    refresh_.follow(appState_.clerkVerificationCodeInput);
    refresh_.follow(appState_.clerkConsentAccepted);
    refresh_.follow(appState_.cloudAuthState);
    refresh_.follow(appState_.authConfig);
    refresh_.follow(appState_.cloudAccountErrorMessage);
    refresh_.refreshNow();
}

// Tells a submission still under way not to touch the card when it ends; the operation itself is
// not cancelled.
EmailCodeSignInCard::~EmailCodeSignInCard() {
    *alive_ = false;
}

// Takes one snapshot of everything the card depends on. refresh and submit both use it, so what is
// drawn and what may be submitted are judged from the same values.
SignInCardInputs EmailCodeSignInCard::currentInputs() const {
    return SignInCardInputs{
        .emailCodeSent = appState_.clerkEmailCodeSent.value(),
        .emailInput = appState_.clerkEmailInput.value(),
        .codeInput = appState_.clerkVerificationCodeInput.value(),
        .consentAccepted = appState_.clerkConsentAccepted.value(),
        .signingIn = appState_.cloudAuthState.value().kind() == CloudAuthState::Kind::signingIn,
        .submissionPending = submissionPending_,
        .authConfig = appState_.authConfig.value(),
        .errorMessage = appState_.cloudAccountErrorMessage.value(),
        .compact = compact_,
    };
}

// Swaps in a new text field for the step and wires its callbacks. Each callback captures the step
// it was made for, so an edit is stored in that step's value and a focus change is reported for
// that step's field.
void EmailCodeSignInCard::replaceField(SignInField field) {
    if (field_ != nullptr) {
        // The old field goes with its callbacks: a late focus-out of it must not reach the card.
        field_->onFocusOut = nullptr;
        field_->onFocusIn = nullptr;
        field_->onSubmit = nullptr;
        field_->onTextEdited = nullptr;
        fieldBox_->layout()->removeWidget(field_);
        field_->hide();
        // Deletion waits for the event loop, so a call from the old field that is still on the
        // stack can return first.
        field_->deleteLater();
    }
    field_ = new SignInTextField(fieldBox_);
    field_->setObjectName(field == SignInField::code ? QStringLiteral("signInCodeField")
                                                     : QStringLiteral("signInEmailField"));
    fieldBox_->layout()->addWidget(field_);
    field_->onSubmit = [this] { submit(); };
    field_->onTextEdited = [this, field](const std::string& text) {
        if (field == SignInField::code) {
            appState_.clerkVerificationCodeInput.set(text);
        } else {
            appState_.clerkEmailInput.set(text);
        }
    };
    field_->onFocusIn = [this, field] {
        // The focus record is updated first and the outline derived from it, so the box shows the
        // recorded focus and not merely the widget's own.
        focus_ = focus_.request(field);
        static_cast<SignInFieldBox*>(fieldBox_)->setFocused(focus_.requested == field);
    };
    field_->onFocusOut = [this, field] {
        focus_ = focus_.blur(field);
        static_cast<SignInFieldBox*>(fieldBox_)->setFocused(focus_.requested == field);
    };
    field_->show();
}

// Brings every widget in line with the current inputs. The field is replaced before anything is
// applied to it, because the lines below configure field_ for the step now shown. It may run at
// any time and repeatedly.
void EmailCodeSignInCard::refresh() {
    const SignInCardInputs inputs = currentInputs();
    content_ = signInCard(inputs);

    // shownCodeStep_ starts empty, so the first run builds a field but leaves focus_ alone. If it
    // then holds false and emailCodeSent turns true, the field is replaced again and focus_ is set
    // for the new step. Later runs with the same step keep the field, and with it the cursor and
    // selection.
    if (!shownCodeStep_ || *shownCodeStep_ != inputs.emailCodeSent) {
        const bool stepChanged = shownCodeStep_.has_value();
        shownCodeStep_ = inputs.emailCodeSent;
        replaceField(content_.field);
        if (stepChanged) {
            focus_ = SignInFocus::afterStepChange(inputs.emailCodeSent);
        }
    }
    const bool isCode = content_.field == SignInField::code;
    setTextIfChanged(title_, content_.title);
    setTextIfChanged(subtitle_, content_.subtitle);
    setTextIfChanged(caption_, content_.fieldCaption);
    field_->configure(QString::fromStdString(content_.placeholder),
                      QString::fromStdString(content_.fieldLabel), isCode);
    field_->mirrorText(isCode ? inputs.codeInput : inputs.emailInput);
    field_->setFieldEnabled(content_.controlsEnabled);
    static_cast<SignInFieldBox*>(fieldBox_)->setFocused(focus_.requested == content_.field);
    // The keyboard is requested only when the record wants this field and the widget lacks it; a
    // field that already has it is left undisturbed while the user types. This comes after
    // setFieldEnabled, as a disabled widget cannot take focus.
    if (focus_.requested == content_.field && !field_->hasFocus()) {
        field_->requestFocus(true);
    }

    consent_->setVisible(content_.showsConsent);
    consent_->setInputs(inputs.consentAccepted,
                        inputs.authConfig ? inputs.authConfig->legalDocuments : std::nullopt,
                        content_.controlsEnabled);

    errorRow_->setVisible(content_.errorText.has_value());
    if (content_.errorText) {
        // When the error goes away the row is hidden and the label keeps its old text.
        setTextIfChanged(errorText_, *content_.errorText);
    }

    const QString primaryTitle = QString::fromStdString(content_.primaryTitle);
    if (primary_->text() != primaryTitle) {
        primary_->setText(primaryTitle);
        primary_->setAccessibleName(primaryTitle);
    }
    primary_->setEnabled(content_.canSubmit);
    spinner_->setVisible(content_.busy);
    // Centres the spinner vertically, 14 from the left edge: in a button 44 high, y is (44 - 14) /
    // 2 = 15. The height is the one at this refresh.
    spinner_->move(14, (primary_->height() - spinner_->height()) / 2);
    static_cast<MellowButton*>(primary_)->setContentOpacity(content_.primaryOpacity);

    useAnotherEmail_->setVisible(content_.showsUseAnotherEmail);
    useAnotherEmail_->setEnabled(content_.controlsEnabled);
}

double EmailCodeSignInCard::primaryOpacity() const {
    return static_cast<const MellowButton*>(primary_)->contentOpacity();
}

void EmailCodeSignInCard::submit() {
    // Checked against fresh values instead of the button's state, because Return in the field
    // arrives here without passing the button.
    if (!canSubmitSignIn(currentInputs())) {
        return;
    }
    // Set before the task is spawned: if the task finished at once, setting it afterwards would
    // overwrite the reset by finishSubmission and leave the card pending.
    submissionPending_ = true;
    // The step read now decides the operation, whatever happens meanwhile.
    const bool codeStep = appState_.clerkEmailCodeSent.value();
    auto operation = codeStep ? actions_.verifyEmailCode : actions_.sendEmailCode;
    // Shows the pending state at once, before the operation starts.
    refresh_.refreshNow();
    // The task gets its own reference to alive_ along with the raw card pointer, which it may use
    // only while that flag is true.
    spawn(appState_.mainThread(), runSignInSubmission(std::move(operation), alive_, this));
}

void EmailCodeSignInCard::finishSubmission() {
    // Clears the flag after success and failure alike; any error text arrives separately through
    // the state object.
    submissionPending_ = false;
    refresh_.schedule();
}

void EmailCodeSignInCard::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    painter.setRenderHint(QPainter::Antialiasing);
    QPainterPath shape;
    // The inset of 0.5 keeps the 1 wide border inside the card's edge.
    shape.addRoundedRect(QRectF(rect()).adjusted(0.5, 0.5, -0.5, -0.5), 16, 16);
    painter.fillPath(shape, color(MurlaColor::card));
    painter.setPen(QPen(color(MurlaColor::rule), 1));
    painter.drawPath(shape);
}

} // namespace murla::ui
