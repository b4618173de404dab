// The welcome, processing and permissions pages in the onboarding window, offscreen.

#include "ui/onboarding/OnboardingSetupPages.hpp"
#include "app/onboarding/OnboardingFixture.hpp"
#include "support/account/FakeSignInServiceClient.hpp"
#include "support/ui/OffscreenApplication.hpp"
#include "ui/onboarding/ChecklistRow.hpp"
#include "ui/onboarding/EmailCodeSignInCard.hpp"
#include "ui/onboarding/OnboardingView.hpp"
#include "ui/onboarding/OnboardingWindowPresenter.hpp"
#include "ui/onboarding/TrackCard.hpp"
#include "ui/settings/LegalLinks.hpp"
#include "ui/settings/SignInTextField.hpp"
#include "ui/settings/TranslationLanguageMenu.hpp"

#include <QAbstractButton>
#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QMenu>
#include <QPushButton>
#include <QTest>

#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <map>

namespace murla {
namespace {

using namespace std::chrono_literals;
using ui::OnboardingView;
using ui::OnboardingWindowPresenter;

bool setupColourNear(QColor actual, QColor expected, int tolerance = 3) {
    // Alpha is ignored and the bound is inclusive: an expected red of 230 accepts 227 to 233.
    return std::abs(actual.red() - expected.red()) <= tolerance &&
           std::abs(actual.green() - expected.green()) <= tolerance &&
           std::abs(actual.blue() - expected.blue()) <= tolerance;
}

// Drives the onboarding window through its presenter, over the state and fakes of
// OnboardingFixture. A test calls open() before it touches the state, the view or a page, since
// open() creates them. page() then gives the page being shown, and turn() has to follow a change
// before the widgets are read. The presenter is reached through static functions, so its window
// and activator would carry over to the next test if TearDown() did not clear them.
class OnboardingSetupPagesTest : public ::testing::Test, protected test::OnboardingFixture {
protected:
    void open(MacOnboardingStep step, bool supportsLocal = true) {
        make();
        // The hardware is replaced before the models and the window are made, so the pages are
        // built for the chosen machine and not for the one the tests run on. The name riscv64 goes
        // with the unsupported case.
        test::Internals::localModelResourcePreflight(*state).hardware = {
            supportsLocal, supportsLocal ? "x86_64" : "riscv64"};
        makeLocalModels(supportsLocal);
        // Set before present(), so the window opens directly on the page under test.
        state->setOnboardingStep(step);
        // Showing the window is enough for these tests, so this stands in for whatever activation
        // the presenter would do otherwise.
        OnboardingWindowPresenter::setWindowActivator([](QWidget& window) { window.show(); });
        OnboardingWindowPresenter::present(*state, *localModels);
        turn();
    }
    void TearDown() override {
        // The pointer is null when a test has no window open, for example because it failed before
        // open() finished.
        if (QWidget* window = OnboardingWindowPresenter::window()) {
            window->close();
        }
        // Work queued by the close runs here, while the state and the models that the window was
        // given still exist.
        turn();
        OnboardingWindowPresenter::setWindowActivator({});
    }
    void turn() {
        // A change can rebuild part of a page, which posts deletes and further events for the next
        // round, so one round would not be enough. Deferred deletes are sent by hand because
        // processEvents() leaves them waiting.
        for (int i = 0; i < 3; ++i) {
            settle();
            QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
            QApplication::processEvents();
        }
    }
    // There is no null check, so this may be called just between open() and the closing of the
    // window.
    OnboardingView& view() { return *OnboardingWindowPresenter::view(); }
    template <class Page> Page& page() {
        // The cast gives null both for a page of another type and for no page at all.
        auto* shown = qobject_cast<Page*>(view().currentPage());
        if (shown == nullptr) {
            // An ASSERT cannot be used in a function that returns a reference. The exception ends
            // the test and GoogleTest reports it as a failure.
            throw std::logic_error("another page shows");
        }
        return *shown;
    }
    void screenshot(const std::string& name) {
        const auto folder = std::filesystem::current_path() / "screenshots" / "onboarding";
        std::filesystem::create_directories(folder);
        OnboardingWindowPresenter::window()->grab().save(
            QString::fromStdString((folder / (name + ".png")).string()));
    }
};

TEST_F(OnboardingSetupPagesTest, SigningInReplacesTheCardWithTheConnectedRow) {
    open(MacOnboardingStep::processing);
    // The reference is kept across the sign-in below: the same page must update itself rather than
    // be replaced by a new one.
    auto& processing = page<ui::OnboardingProcessingPage>();
    EXPECT_TRUE(processing.signInCard()->isVisibleTo(&processing));
    // Before the sign-in the account row does not exist at all, whereas the card is merely hidden
    // afterwards. That is why one is compared with nullptr and the other asked for its visibility.
    EXPECT_EQ(processing.cloudAccountRow(), nullptr);
    EXPECT_EQ(processing.cloudUsageRow()->statusLabel()->text(), "Not loaded");
    EXPECT_EQ(processing.activationNote()->text(),
              "Cloud track saved; active mode stays local until sign-in.");
    screenshot("processing-cloud");

    CloudAuthSession session;
    session.token = Text("token");
    session.email = Text("ada@example.com");
    // The session is written straight into the state, so this test covers how the page reacts and
    // not the sign-in itself. The compact card test goes through the whole flow.
    state->cloudAuthSession.set(session);
    turn();
    EXPECT_FALSE(processing.signInCard()->isVisibleTo(&processing));
    // An ASSERT, because the next lines dereference the row.
    ASSERT_NE(processing.cloudAccountRow(), nullptr);
    EXPECT_EQ(processing.cloudAccountRow()->statusLabel()->text(), "Connected");
    EXPECT_EQ(processing.cloudAccountRow()->detailLabel()->text(), "ada@example.com");
    EXPECT_EQ(processing.activationNote()->text(), "You can change this later in Settings.");

    state->accountManagementErrorMessage.set("Account overview could not be loaded.");
    turn();
    EXPECT_TRUE(processing.usageError()->isVisibleTo(&processing));
    EXPECT_EQ(processing.usageError()->text(), "Account overview could not be loaded.");
}

// The API by path, for the sign-in and the refreshes behind the account rows.
void answerAccountRequests(FakeHttpTransport& api) {
    // Static, so the fallback below can use the table without capturing it and after this function
    // has returned.
    static const std::map<std::string, std::string> replies = {
        {"/v1/auth/config", R"({"provider":"clerk","configured":true,
            "providers":{"clerk":{"configured":true,"publishable_key":"pk_test_key"}},
            "dev_cloud_sessions_enabled":false,
            "legal_documents":{"terms_version":"t-1","privacy_policy_version":"p-1",
              "effective":true,"acceptance_enforced":true,"terms_url":"https://murla.app/terms",
              "privacy_url":"https://murla.app/privacy"},
            "provider_launch_gate":{"open":true,"reasons":[]}})"},
        {"/v1/auth/session-exchange", R"({"ok":true,"token":"product-token","token_type":"Bearer",
            "expires_at":"2099-01-15T09:00:00Z","refresh_token":"refresh-1","user_id":"user-1",
            "auth":{"provider":"clerk","email":"ada@example.com"}})"},
        {"/v1/cloud/session", R"({"user_id":"user-1","cloud_text":true,"cloud_voice":false,
            "cloud_voice_polish":false,"style_refinement_cloud":false,
            "quotas":{"cloud_edit_units_remaining":1200,"cloud_voice_seconds_remaining":3599,
            "style_refinement_messages_remaining":1}})"},
        {"/v1/style-profiles", R"({"profiles":[]})"},
        {"/v1/account/usage", R"({"user_id":"user-1",
            "period":{"start":"2026-12-01T00:00:00Z","end":"2027-01-01T00:00:00Z"},
            "entitlements":{"cloud_text":true,"cloud_voice":false,"cloud_voice_polish":false,
              "style_refinement_cloud":false},
            "limits":{"cloud_edit_units":2000,"cloud_voice_seconds":3600,
              "style_refinement_messages":10},
            "usage":{"cloud_edit_units":800,"cloud_voice_seconds":1,"cloud_voice_polish_units":0,
              "style_refinement_messages":0},
            "remaining":{"cloud_edit_units_remaining":1200,"cloud_voice_seconds_remaining":3599,
              "style_refinement_messages_remaining":10}})"},
        {"/v1/account/settings",
         R"({"settings":{"revision":1,"dictation":{"post_processing_mode":"fix"}}})"},
    };
    // A path outside the table is answered with 404 and an empty JSON object, so the caller sees a
    // reply from the server and not a broken connection.
    api.setFallback([](const HttpRequest& request) {
        HttpReply reply;
        reply.response = HttpResponse();
        reply.response->statusCode = 404;
        reply.body = toBytes("{}");
        for (const auto& [path, body] : replies) {
            // The end of the URL is compared, so the host does not matter, but a request with a
            // query string would not match. The loop does not stop at a match, so no path in the
            // table may be the ending of another.
            if (request.url.ends_with(path)) {
                reply.response->statusCode = 200;
                reply.body = toBytes(body);
            }
        }
        return reply;
    });
}

// Counts the requests since the transport was created, so a test that wants the effect of one
// click has to compare the numbers before and after it.
std::size_t requestsTo(const FakeHttpTransport& api, const std::string& path) {
    const auto exchanges = api.exchanges();
    return static_cast<std::size_t>(
        std::count_if(exchanges.begin(), exchanges.end(),
                      [&](const auto& exchange) { return exchange.request.url.ends_with(path); }));
}

TEST_F(OnboardingSetupPagesTest, TheCompactCardSignsInThroughTheStateAndTheRowsRefresh) {
    auto service = std::make_shared<test::FakeSignInServiceClient>();
    // The service and the replies are set up before open(), because open() builds the state and
    // shows the view, which asks for the sign-in configuration at once.
    signInServiceClient = service;
    answerAccountRequests(*transport);
    open(MacOnboardingStep::processing);
    // The view's appearance loaded the sign-in configuration, so consent can be given.
    EXPECT_EQ(requestsTo(*transport, "/v1/auth/config"), 1U);
    auto& processing = page<ui::OnboardingProcessingPage>();
    ui::EmailCodeSignInCard* card = processing.signInCard();
    // Without the loaded configuration the box would be disabled and the click below would do
    // nothing, so the test stops here if that step failed.
    ASSERT_TRUE(card->consentControls()->checkBox()->isEnabled());

    QTest::keyClicks(card->field(), "ada@example.com");
    card->consentControls()->checkBox()->click();
    turn();
    card->primaryButton()->click();
    turn();
    EXPECT_TRUE(std::ranges::count(service->calls(), "startEmailCodeSignIn ada@example.com") == 1);
    // The rest types into card->field(), which must be the code field by now. If the code had not
    // been sent, the digits would end up in the address.
    ASSERT_TRUE(state->clerkEmailCodeSent.value());
    EXPECT_TRUE(card->useAnotherEmailButton()->isVisibleTo(card));

    QTest::keyClicks(card->field(), "424242");
    turn();
    // Return twice in the code field before the first verification answers: one verification,
    // and the guided setup stays on its page.
    QTest::keyClick(card->field(), Qt::Key_Return);
    // There is no turn() between the two presses, so the second one arrives while the first
    // verification is still pending.
    QTest::keyClick(card->field(), Qt::Key_Return);
    turn();
    // The recorded call has its arguments after the name, so just the beginning is compared.
    EXPECT_EQ(std::ranges::count_if(
                  service->calls(),
                  [](const std::string& call) { return call.starts_with("verifySignInCode"); }),
              1);
    // One verification leads to one exchange for the product's own token; a second exchange would
    // mean that the repeated Return got through.
    EXPECT_EQ(requestsTo(*transport, "/v1/auth/session-exchange"), 1U);
    EXPECT_EQ(view().shownStep(), MacOnboardingStep::processing);
    EXPECT_EQ(state->onboardingStepRawValue.value(), "processing");
    ASSERT_TRUE(state->cloudAuthSession.value());
    EXPECT_FALSE(processing.signInCard()->isVisibleTo(&processing));
    ASSERT_NE(processing.cloudAccountRow(), nullptr);
    EXPECT_EQ(processing.cloudAccountRow()->statusLabel()->text(), "Connected");
    EXPECT_EQ(processing.cloudAccountRow()->detailLabel()->text(), "ada@example.com");
    // The message shows that the flow went on to refresh the cloud session after the exchange,
    // without a click on the row.
    EXPECT_EQ(state->statusMessage.value(), "Cloud session refreshed.");

    // Each row's Refresh asks the API again.
    const std::size_t sessions = requestsTo(*transport, "/v1/cloud/session");
    // Signing in has already caused requests of its own, so these counts are the baseline for the
    // clicks below.
    const std::size_t usage = requestsTo(*transport, "/v1/account/usage");
    processing.cloudAccountRow()->button()->click();
    turn();
    EXPECT_EQ(requestsTo(*transport, "/v1/cloud/session"), sessions + 1);
    processing.cloudUsageRow()->button()->click();
    turn();
    // For usage it is enough that the click caused at least one more request, while the session
    // check above demands exactly one.
    EXPECT_GT(requestsTo(*transport, "/v1/account/usage"), usage);
    EXPECT_EQ(state->accountManagementErrorMessage.value(), "");
    // The reply leaves 3599 seconds of voice. Divided by 60 that is 59.98, shown as 59 whole
    // minutes and not rounded up to 60.
    EXPECT_EQ(processing.cloudUsageRow()->detailLabel()->text(),
              "1200 text units and 59 voice minutes left.");
}

TEST_F(OnboardingSetupPagesTest, CardsChooseTheTrackAndAnUnavailableOneIgnoresClicks) {
    open(MacOnboardingStep::processing, false);
    auto& processing = page<ui::OnboardingProcessingPage>();
    ui::TrackCard* local = processing.localCard();
    // The card's content is drawn at this opacity when the machine cannot run local models.
    EXPECT_DOUBLE_EQ(local->contentOpacity(), 0.55);
    QTest::mouseClick(local, Qt::LeftButton);
    turn();
    // The click on the local card changed nothing, so the track is still the one the page opened
    // with.
    EXPECT_EQ(view().preferredTrack(), OnboardingTrack::cloud);
    EXPECT_EQ(processing.activationNote()->text(),
              "Sign in to enable Cloud. Local processing is unavailable on this computer.");
    // The dimmed card's border keeps its full colour; the selected card's border is the accent.
    const QImage dimmed = local->grab().toImage();
    // Row 0 at half the width is on the top border, away from the corners. At 0.55 over white, the
    // border's red of 230 would come out near 241, well outside the tolerance of 3, so a border
    // dimmed along with the content would fail here.
    EXPECT_TRUE(setupColourNear(dimmed.pixelColor(dimmed.width() / 2, 0), QColor(0xE6, 0xE1, 0xD7)))
        << dimmed.pixelColor(dimmed.width() / 2, 0).name().toStdString();
    const QImage selected = processing.cloudCard()->grab().toImage();
    EXPECT_TRUE(
        setupColourNear(selected.pixelColor(selected.width() / 2, 0), QColor(0x4F, 0x7B, 0x4F)))
        << selected.pixelColor(selected.width() / 2, 0).name().toStdString();
    screenshot("processing-unsupported");
}

TEST_F(OnboardingSetupPagesTest, TheLocalRowDownloadsTheStarterPackOnceAndWaitsWhileItRuns) {
    open(MacOnboardingStep::processing);
    auto& processing = page<ui::OnboardingProcessingPage>();
    // The machine counts as supported this time, so the same click that is ignored in the test
    // above now selects the local track.
    QTest::mouseClick(processing.localCard(), Qt::LeftButton);
    turn();
    EXPECT_EQ(view().preferredTrack(), OnboardingTrack::local);
    ui::ChecklistRow* row = processing.localModelRow();
    // Choosing the track swaps the rows: the model row appears and the cloud usage row is hidden,
    // though it still exists.
    ASSERT_TRUE(row->isVisibleTo(&processing));
    EXPECT_FALSE(processing.cloudUsageRow()->isVisibleTo(&processing));
    ASSERT_NE(row->button(), nullptr);
    EXPECT_EQ(row->button()->text(), "Download Starter");
    screenshot("processing-local");
    row->button()->click();
    turn();
    // The download is held back until releaseDownloads(), so the row can be examined while it
    // runs. The button is disabled for that time, which keeps a second click from starting another
    // download.
    EXPECT_EQ(downloadURLs->size(), 1U);
    EXPECT_EQ(row->button()->text(), "Downloading");
    EXPECT_FALSE(row->button()->isEnabled());
    releaseDownloads();
    turn();
    EXPECT_TRUE(row->button()->isEnabled());
}

// Where no settings program can be started, Grant says why and what to do in the row's own
// line, as text the user can select.
TEST_F(OnboardingSetupPagesTest, AGrantThatCannotOpenTheSettingsSaysWhyInTheRow) {
    open(MacOnboardingStep::permissions);
    const std::string why = "No accessibility settings program was found on this desktop.";
    // Replaced after open(), which makes the state that holds the services. The callback refers to
    // the local string, so it must not be called once the test body has ended. The text it returns
    // is what the row is expected to show.
    state->services.openAccessibilitySettings = [&why] { return why; };
    accessibility.setTrusted(false);
    // setTrusted() changes just the fake; the state and the row learn of it through this refresh.
    state->refreshAccessibilityPermission();
    turn();
    ui::ChecklistRow* row = page<ui::OnboardingPermissionsPage>().accessibilityRow();
    row->button()->click();
    turn();
    EXPECT_EQ(row->detailLabel()->text().toStdString(), why);
    // The flags are a bit set, so this asks for mouse selection and leaves other interactions
    // open.
    EXPECT_TRUE(row->detailLabel()->textInteractionFlags() & Qt::TextSelectableByMouse);
}

TEST_F(OnboardingSetupPagesTest, GrantPromptsAndOpensSettingsAndRecheckOnlyAsks) {
    int settingsOpened = 0;
    open(MacOnboardingStep::permissions);
    state->services.openAccessibilitySettings = [&] {
        ++settingsOpened;
        return std::string();
    };
    accessibility.setTrusted(false);
    state->refreshAccessibilityPermission();
    turn();
    auto& permissions = page<ui::OnboardingPermissionsPage>();
    ui::ChecklistRow* row = permissions.accessibilityRow();
    EXPECT_EQ(row->statusLabel()->text(), "Needed");
    // The microphone row offers no button here, so Grant exists for accessibility alone.
    EXPECT_EQ(permissions.microphoneRow()->button(), nullptr);
    screenshot("permissions-needed");

    // Opening the page may already have asked, so the checks below count from this number and not
    // from zero.
    const int prompted = accessibility.trustChecksWithPrompt();
    row->button()->click();
    turn();
    EXPECT_EQ(accessibility.trustChecksWithPrompt(), prompted + 1);
    EXPECT_EQ(settingsOpened, 1);
    // Opening the settings grants nothing by itself: the fake still says untrusted, so the row has
    // to keep asking.
    EXPECT_EQ(row->statusLabel()->text(), "Needed");

    // No refresh follows, so the row does not know of the grant yet. The click has to find out by
    // itself, and the row then turns to Ready.
    accessibility.setTrusted(true);
    row->button()->click(); // still "Grant": prompts and opens again
    turn();
    EXPECT_EQ(settingsOpened, 2);
    EXPECT_EQ(row->statusLabel()->text(), "Ready");
    EXPECT_EQ(row->button()->text(), "Re-check");
    screenshot("permissions-ready");

    // Again the state is not told. Re-check has to notice the lost permission on its own, which
    // proves that it really asks and does not repeat the last answer.
    accessibility.setTrusted(false);
    row->button()->click();
    turn();
    // The two additional prompts are those of the two Grant clicks; the Re-check click added none,
    // and it opened no settings either.
    EXPECT_EQ(accessibility.trustChecksWithPrompt(), prompted + 2) << "Re-check never prompts";
    EXPECT_EQ(settingsOpened, 2);
    EXPECT_EQ(row->statusLabel()->text(), "Needed");
}

TEST_F(OnboardingSetupPagesTest, ChoosingAJapaneseLanguageWritesTheNameThenTheCode) {
    open(MacOnboardingStep::permissions);
    auto& permissions = page<ui::OnboardingPermissionsPage>();
    // Declared before the two subscriptions, whose callbacks refer to it, so it is destroyed after
    // them.
    std::vector<std::string> writes;
    Subscription names = state->translationSecondLanguageName.observe(
        [&](const std::string& value) { writes.push_back("name " + value); });
    Subscription codes = state->translationSecondLanguageCode.observe(
        [&](const std::string& value) { writes.push_back("code " + value); });
    ui::TranslationLanguageMenu* menu = permissions.translationPairRow()->secondMenu();
    EXPECT_GE(menu->width(), 150);
    for (QAction* action : menu->languageMenu()->actions()) {
        // Spanish is the current choice, so no other entry may carry the mark. The mark is read
        // before the entry can be triggered, so choosing Japanese does not disturb its own check.
        EXPECT_EQ(action->isChecked(), action->text() == "Spanish (es)");
        if (action->text() == "Japanese (ja)") {
            action->trigger();
        }
    }
    turn();
    // The whole list is compared, so a repeated write fails as well as the wrong order. Name and
    // code are separate values, and an observer of the name runs while the code is still the old
    // one.
    EXPECT_EQ(writes, (std::vector<std::string>{"name Japanese", "code ja"}));
    EXPECT_EQ(permissions.translationPairRow()->pairLabel()->text(), "English <-> Japanese");
    // The choice must also reach the stored defaults, not just the state that the page shows.
    EXPECT_EQ(standardDefaults.text("murla.actions.translation.secondLanguageCode"), "ja");

    // A name made of blanks must count as no name, or the menu would show an empty label.
    state->translationSecondLanguageName.set("  ");
    state->translationSecondLanguageCode.set("");
    turn();
    EXPECT_EQ(menu->nameLabel()->text(), "Spanish") << "the second side's own default";
    EXPECT_EQ(permissions.translationPairRow()->pairLabel()->text(), "English <-> Spanish");
}

} // namespace
} // namespace murla
