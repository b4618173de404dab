/*
 * Drives the Advanced settings pane inside a real, offscreen SettingsView and checks what its
 * labels, rows, toggles and links say. The fixture makes the application state first and then the
 * view over it. A test then either sets a value on the state and reads a widget found by its
 * object name, or clicks a widget and reads the state back. Clipboard writes land in a string, and
 * the save dialog is answered from a queue that must be filled before the click that opens it. The
 * final test leaves the view out and builds a DiagnosticsSection alone, with a fixed clock, locale
 * and time zone.
 */
#include "ui/settings/AdvancedPane.hpp"

#include "app/diagnostics/MacDiagnosticStore.hpp"
#include "app/hotkeys/GlobalHotkeyManager.hpp"
#include "app/state/StateFixture.hpp"
#include "base/Logger.hpp"
#include "platform/fake/FakeHotKeys.hpp"
#include "support/ui/OffscreenApplication.hpp"
#include "ui/settings/DiagnosticsSection.hpp"
#include "ui/settings/LegalLinks.hpp"
#include "ui/settings/QtSettingsWindowSystem.hpp"
#include "ui/settings/SaveFileChooser.hpp"
#include "ui/settings/SettingsView.hpp"

#include <gtest/gtest.h>

#include <zip.h>

#include <QApplication>
#include <QCheckBox>
#include <QLabel>
#include <QLocale>
#include <QPointer>
#include <QPushButton>

#include <sys/stat.h>

#include <cstdlib>
#include <ctime>
#include <deque>

namespace murla::ui {
namespace {

// Answers the save dialog from a script: a path, or none for Cancel.
class ScriptedSaveFileChooser final : public SaveFileChooser {
public:
    // Used up from the front, one per dialog, so a test has to push an answer before it triggers a
    // save; front() on an empty deque is undefined.
    std::deque<std::optional<std::filesystem::path>> answers;
    // Kept in call order, so a test can check how often the dialog was asked for and with which
    // title and suggested name, even when the answer was Cancel.
    std::vector<SaveFileRequest> requests;

    std::optional<std::filesystem::path>
    chooseSaveLocation(QWidget*, const SaveFileRequest& request) override {
        requests.push_back(request);
        // Copied out before pop_front(), which destroys the element that front() refers to.
        auto answer = answers.front();
        answers.pop_front();
        return answer;
    }
};

// Owns what the view points at. The view itself is a bare heap object, so the destructor has to
// delete it explicitly.
class AdvancedPaneTest : public ::testing::Test {
protected:
    AdvancedPaneTest() {
        fixture.make();
        // Replaced before the view exists, so no copy made through the pane can reach the real
        // clipboard. Returning true reports success to the caller.
        fixture.state->services.writeClipboardString = [this](const std::string& text) {
            clipboard = text;
            return true;
        };
        // The view receives raw pointers to the state, the hotkey manager and the diagnostic
        // store, which are members of this fixture, so it must be gone before they are.
        view = new SettingsView(SettingsEnvironment{
            .appState = fixture.state.get(),
            .hotkeys = &hotkeys,
            .diagnosticStore = &diagnosticStore,
            .presenter = nullptr,
            .refreshAuthConfig = {},
            .refreshAccountOverview = {},
            .beep = [] {},
            .saveFileChooser = chooser,
            .localModels = nullptr,
            .updater = nullptr,
            .accountDataActions = {},
            .makeSignInCard = {},
        });
        view->show();
        view->selectPane(SettingsPane::advanced);
        // Lets the events queued by show() and the pane switch run, so that each test starts from
        // a pane that has settled.
        QApplication::processEvents();
    }
    ~AdvancedPaneTest() override {
        // The destructor body runs before any member is destroyed, so the state, manager and store
        // are still alive while the view goes down. If something else already deleted the view,
        // the QPointer holds null and the delete does nothing.
        delete view.data();
        QApplication::processEvents();
    }

    AdvancedPane& pane() { return *view->advancedPane(); }
    // The lookup matches on type as well as object name, so asking for a QLabel under a check
    // box's name finds nothing. A miss is logged with the name but null is still returned, and the
    // helpers below dereference it at once: a renamed widget must be renamed here too.
    template <class W = QLabel> W* find(const char* name) {
        W* widget = pane().findChild<W*>(QString::fromUtf8(name));
        EXPECT_NE(widget, nullptr) << name;
        return widget;
    }
    QString text(const char* name) { return find<QLabel>(name)->text(); }
    // isVisibleTo() looks at the hidden flags between the widget and the pane, so the answer does
    // not depend on whether the window itself is on screen.
    bool shown(const char* name) { return find<QWidget>(name)->isVisibleTo(&pane()); }
    // Takes the name of the value label but asks about its parent, because an optional row
    // disappears as a whole, caption included.
    bool rowShown(const char* name) {
        return find<QLabel>(name)->parentWidget()->isVisibleTo(&pane());
    }

    test::StateFixture fixture;
    FakeHotKeys hotKeys;
    CapturingLogger logger;
    // Members are built in the order they are declared and destroyed in reverse. The manager is
    // constructed from the fixture, hotKeys and logger, so it has to stay below them; the store
    // below depends on its preferences in the same way.
    GlobalHotkeyManager hotkeys{fixture.standardDefaults, hotKeys, fixture.main, fixture.blocking,
                                logger};
    InMemoryPreferences diagnosticsDefaults;
    MacDiagnosticStore diagnosticStore{diagnosticsDefaults};
    // Shared with the view, so a test can go on queueing answers after the view was built.
    std::shared_ptr<ScriptedSaveFileChooser> chooser = std::make_shared<ScriptedSaveFileChooser>();
    // Empty until the replaced clipboard writer runs, so a comparison with expected text also
    // fails when nothing was copied.
    std::optional<std::string> clipboard;
    QPointer<SettingsView> view;
};

TEST_F(AdvancedPaneTest, AFreshStateShowsTheSafeFallbackWithoutOptionalRows) {
    EXPECT_EQ(text("compatibilityEditor"), "No editor selected");
    EXPECT_EQ(text("compatibilitySupport"), "Unsupported");
    EXPECT_EQ(text("compatibilityAdapter"), "Safe fallback");
    EXPECT_EQ(text("compatibilityCapture"), "Not available");
    EXPECT_EQ(text("compatibilityStatus"),
              QString::fromUtf8("Unsupported \u00b7 use Copy and paste manually."));
    EXPECT_FALSE(rowShown("compatibilityVersion"));
    EXPECT_FALSE(rowShown("compatibilitySurface"));
    EXPECT_FALSE(rowShown("compatibilityLastFailure"));
    // Nothing was looked at yet: the pane says these are defaults, not a verdict.
    EXPECT_TRUE(shown("compatibilityNotChecked"));

    // No event loop turn separates these two sets from the checks after them, so the pane has to
    // update its rows inside set() itself.
    fixture.state->integrationTargetAppVersion.set("46.1");
    fixture.state->integrationLastDiagnosticCode.set(
        IntegrationDiagnosticCode::capabilityBudgetExceeded);
    EXPECT_TRUE(rowShown("compatibilityVersion"));
    EXPECT_EQ(text("compatibilityLastFailure"), "capability budget exceeded");
}

// What a Fix in mousepad leaves: words, not raw values, and no version this desktop never told.
TEST_F(AdvancedPaneTest, AfterASessionTheValuesReadAsWords) {
    fixture.state->integrationTargetBundleIdentifier.set("org.xfce.mousepad");
    // The word "unknown" counts as having no version, so the row stays hidden, whereas "46.1" in
    // the test above makes it appear.
    fixture.state->integrationTargetAppVersion.set("unknown");
    fixture.state->integrationTargetSurfaceCategory.set("document_body");
    fixture.state->integrationSupportLevel.set(IntegrationSupportLevel::plainText);
    QApplication::processEvents();
    EXPECT_FALSE(rowShown("compatibilityVersion"));
    EXPECT_TRUE(rowShown("compatibilitySurface"));
    // The raw category "document_body" is shown with its underscore turned into a space and its
    // first letter capitalised.
    EXPECT_EQ(text("compatibilitySurface"), "Document body");
    EXPECT_EQ(text("compatibilitySupport"), "Plain text");
    EXPECT_FALSE(shown("compatibilityNotChecked"));
}

// An Open Accessibility Settings that could not open them says why in place of the privacy
// caption, only while the permission is missing: granted later, the caption comes back.
TEST_F(AdvancedPaneTest, TheSettingsOpenersFailureShowsOnlyWhileAccessibilityIsMissing) {
    // Read from the pane before anything changes, so the final check compares against the pane's
    // own wording and survives a rewording of the caption.
    const QString caption = text("privacyCaption");
    const std::string failure = "Open your desktop's accessibility settings yourself.";
    // The opener reports its outcome as text: the string it returns is the failure that the pane
    // then shows.
    fixture.state->services.openAccessibilitySettings = [failure] { return failure; };
    fixture.state->hasAccessibilityPermission.set(false);
    fixture.state->openAccessibilitySettings();
    QApplication::processEvents();
    EXPECT_EQ(text("privacyCaption").toStdString(), failure);

    // The failure is not cleared by hand here; the granted permission alone has to bring the
    // caption back.
    fixture.state->hasAccessibilityPermission.set(true);
    QApplication::processEvents();
    EXPECT_EQ(text("privacyCaption").toStdString(), caption.toStdString());
}

TEST_F(AdvancedPaneTest, TheLegalLinksFollowTheSignInConfiguration) {
    CanonicalLegalLinks* links = pane().legalLinks();
    ASSERT_NE(links, nullptr);
    // Without a sign-in configuration there are no addresses to link to, so the loading text takes
    // the place of the links.
    EXPECT_TRUE(links->linkLabels().empty());
    EXPECT_TRUE(links->loadingLabel()->isVisibleTo(&pane()));

    AuthLegalDocuments documents;
    documents.termsURL = Text("https://murla.app/terms");
    documents.privacyURL = Text("https://murla.app/privacy");
    documents.subprocessorsURL = Text("https://murla.app/subprocessors");
    documents.termsVersion = Text("1");
    documents.privacyPolicyVersion = Text("1");
    AuthConfigResponse config;
    config.legalDocuments = documents;
    fixture.state->authConfig.set(config);
    std::vector<std::string> titles;
    for (const LegalLink& link : links->content().links) {
        titles.push_back(link.title);
    }
    // The vector comparison fixes the order as well as the titles: terms, then privacy policy,
    // then subprocessors.
    EXPECT_EQ(titles, (std::vector<std::string>{"Terms", "Privacy Policy", "Subprocessors"}));
    EXPECT_EQ(links->linkLabels().size(), 3u);
    EXPECT_FALSE(links->loadingLabel()->isVisibleTo(&pane()));

    // Losing the configuration must also remove links that were already drawn.
    fixture.state->authConfig.set(std::nullopt);
    EXPECT_TRUE(links->linkLabels().empty());
}

TEST_F(AdvancedPaneTest, CopyRewritePutsExactlyTheProposalOnTheClipboard) {
    auto* copy = find<QPushButton>("copyRewrite");
    // There is no proposal yet, so there is nothing to copy; the button is enabled as soon as
    // proposedText is set.
    EXPECT_FALSE(copy->isEnabled());
    fixture.state->proposedText.set("Fixed text.");
    EXPECT_TRUE(copy->isEnabled());
    copy->click();
    // The clipboard and the status message are read after settling, whereas the message from the
    // retry button below is read straight after its click.
    fixture.settle();
    EXPECT_EQ(clipboard, "Fixed text.");
    EXPECT_EQ(fixture.state->statusMessage.value(), "Rewrite copied for manual paste.");

    find<QPushButton>("retrySafely")->click();
    EXPECT_EQ(fixture.state->statusMessage.value(),
              "Return to the editor, select the text again, and invoke Murla.");
}

TEST_F(AdvancedPaneTest, PerApplicationTogglesAndTheSelectionExportList) {
    EXPECT_FALSE(shown("clipboardFallbackTarget"));
    // One entry is stored with a display name and the other without, to cover both ways the list
    // can label a row.
    fixture.state->setFocusedSelectionExportAllowed(true, "org.gnome.TextEditor",
                                                    std::string("A Text Editor"));
    fixture.state->setFocusedSelectionExportAllowed(true, "com.example.Zed", std::nullopt);
    QApplication::processEvents();
    auto* list = find<QWidget>("selectionExportAllowList");
    const auto names = list->findChildren<QLabel*>();
    // Fatal, because the lines below index into the list. It counts every label inside the list,
    // so an extra label in a row would break it.
    ASSERT_EQ(names.size(), 2);
    EXPECT_EQ(names[0]->text(), "com.example.Zed") << "sorted by id, the id standing for a name";
    EXPECT_EQ(names[1]->text(), "A Text Editor");

    // The application is assigned directly and previousAppName is set afterwards, so a pane that
    // reacts to the name already finds the application in place.
    test::Internals::previousApp(*fixture.state) =
        RunningApplication{.pid = 42,
                           .applicationId = "org.gnome.TextEditor",
                           .name = "Text Editor",
                           .launchTime = std::nullopt};
    fixture.state->previousAppName.set("Text Editor");
    auto* exportToggle = find<QCheckBox>("selectionExportTarget");
    EXPECT_TRUE(exportToggle->isVisibleTo(&pane()));
    // Ticked from the start because this id was allowed at the top of the test.
    EXPECT_TRUE(exportToggle->isChecked());
    EXPECT_TRUE(text("selectionExportNote").endsWith("org.gnome.TextEditor."));

    // The global switch leaves the per-application list alone.
    find<QCheckBox>("clipboardFallbackGlobal")->click();
    EXPECT_TRUE(fixture.state->clipboardFallbackEnabled.value());
    EXPECT_TRUE(fixture.state->clipboardFallbackAllowedBundleIDs.value().empty());

    // The toggle was ticked, so this click withdraws the permission and takes the id off the list,
    // leaving com.example.Zed as the one entry.
    exportToggle->click();
    EXPECT_FALSE(fixture.state->focusedSelectionExportAllowedBundleIDs.value().contains(
        "org.gnome.TextEditor"));

    // A toggle moved after the application went away changes nothing.
    auto* fallbackToggle = find<QCheckBox>("clipboardFallbackTarget");
    // Cleared without a set(), so the click reaches a toggle that was drawn for the application
    // that has gone.
    test::Internals::previousApp(*fixture.state).reset();
    fallbackToggle->click();
    EXPECT_TRUE(fixture.state->clipboardFallbackAllowedBundleIDs.value().empty());

    // The remove button's object name ends in the entry's id. This is the last entry, so the list
    // becomes empty and is hidden after the next event loop turn.
    find<QPushButton>("allowListRemove.com.example.Zed")->click();
    EXPECT_TRUE(fixture.state->focusedSelectionExportAllowedBundleIDs.value().empty());
    QApplication::processEvents();
    EXPECT_FALSE(shown("selectionExportAllowList"));
}

TEST_F(AdvancedPaneTest, DiagnosticsOffThenBasicThenExportAndCancel) {
    EXPECT_EQ(text("diagnosticStatus"), "Off");
    EXPECT_FALSE(find<QPushButton>("diagnosticsPreview")->isEnabled());
    EXPECT_FALSE(find<QPushButton>("diagnosticsExport")->isEnabled());
    // Turning off what is already off still clears the logs and says so.
    find<QPushButton>("diagnosticsTurnOff")->click();
    EXPECT_EQ(text("diagnosticMessage"), "Diagnostics are off and logs were cleared.");

    find<QPushButton>("diagnosticsBasic")->click();
    EXPECT_TRUE(text("diagnosticStatus").startsWith("Basic until "));
    EXPECT_EQ(text("diagnosticMessage"), "Basic diagnostics enabled for one hour.");
    EXPECT_TRUE(find<QPushButton>("diagnosticsExport")->isEnabled());
    const auto lines = find<QWidget>("diagnosticPreview")->findChildren<QLabel*>();
    // Fatal, since the preview lines are read by index below.
    ASSERT_EQ(lines.size(), 5);
    EXPECT_EQ(lines[0]->text(), "0 redacted events");
    EXPECT_EQ(lines[1]->text(), "Categories: none");

    chooser->answers.push_back(std::nullopt);
    find<QPushButton>("diagnosticsExport")->click();
    // Cancel leaves the earlier message standing: it counts neither as a failure nor as an export.
    EXPECT_EQ(text("diagnosticMessage"), "Basic diagnostics enabled for one hour.");
    ASSERT_EQ(chooser->requests.size(), 1U);
    EXPECT_EQ(chooser->requests[0].title,
              "Choose where to save the privacy-safe diagnostic ZIP for your own review.");
    EXPECT_TRUE(chooser->requests[0].suggestedName.startsWith("Murla-Linux-Diagnostics-"));

    const std::filesystem::path destination = fixture.dir.path() / "bundle.zip";
    chooser->answers.push_back(destination);
    find<QPushButton>("diagnosticsExport")->click();
    // The export finishes after the click returns, so the message and the file are checked once
    // the fixture has settled.
    fixture.settle();
    EXPECT_EQ(text("diagnosticMessage"), "Diagnostic ZIP exported for your review.");
    struct stat info {};
    ASSERT_EQ(::stat(destination.c_str(), &info), 0);
    // The mask drops the file type bits that stat() puts in st_mode. What remains must be 0600:
    // read and write for the owner, nothing for group or others.
    EXPECT_EQ(info.st_mode & 0777, 0600U);
    int error = 0;
    zip_t* archive = zip_open(destination.c_str(), ZIP_RDONLY, &error);
    ASSERT_NE(archive, nullptr);
    // zip_name_locate() gives the entry's index, or -1 when it is absent, so zero already means
    // found.
    EXPECT_GE(zip_name_locate(archive, "manifest.json", 0), 0);
    EXPECT_GE(zip_name_locate(archive, "events.jsonl", 0), 0);
    zip_close(archive);

    // The screen as the user sees it: a target, a list and an active consent.
    test::Internals::previousApp(*fixture.state) =
        RunningApplication{.pid = 7,
                           .applicationId = "org.xfce.mousepad",
                           .name = "Mousepad",
                           .launchTime = std::nullopt};
    fixture.state->setFocusedSelectionExportAllowed(true, "org.xfce.mousepad",
                                                    std::string("Mousepad"));
    QApplication::processEvents();
    const QPixmap shot = view->grab();
    EXPECT_FALSE(shot.isNull());
    // Saved for a person to look at; the test itself only requires that the grab produced an
    // image.
    shot.save(QString::fromStdString((fixture.dir.path() / "advanced.png").string()));
}

TEST_F(AdvancedPaneTest, AnExpiredWindowExportsNothingAndReadsOff) {
    find<QPushButton>("diagnosticsEnhanced")->click();
    // Twenty-five hours moves the clock past the end of the enhanced window that was just opened.
    fixture.clock.advance(std::chrono::hours(25));
    // A path is queued even though no file may result, so an export that wrongly went ahead would
    // leave late.zip for the last check to find.
    chooser->answers.push_back(fixture.dir.path() / "late.zip");
    // The pane was drawn while the window was open; the click comes after it closed.
    view->advancedPane()->diagnostics()->exportDiagnostics();
    EXPECT_EQ(text("diagnosticMessage"), "Diagnostics are off or the opt-in window has expired.");
    EXPECT_EQ(text("diagnosticStatus"), "Off");
    EXPECT_FALSE(std::filesystem::exists(fixture.dir.path() / "late.zip"));
}

TEST(DiagnosticsStatusTimeTest, ShowsTheEndInTheUsersLocaleAndZone) {
    const char* previous = std::getenv("TZ");
    // Copied before setenv() runs, which may overwrite the memory getenv() pointed into.
    // Afterwards the pointer serves just to tell whether TZ was set at all.
    const std::string saved = previous ? previous : "";
    ::setenv("TZ", "UTC", 1);
    ::tzset();
    QLocale::setDefault(QLocale(QLocale::English, QLocale::UnitedStates));
    ManualClock clock(Timestamp(std::chrono::seconds(1773157500))); // 2026-03-10 15:45 UTC
    InMemoryPreferences defaults;
    MacDiagnosticStore store(defaults);
    DiagnosticsSettings settings(&store, clock, {});
    // The start is 15:45 less 24 hours plus one minute, which is 15:46 the day before. Adding
    // 86400 seconds ends the window at 15:46 on 10 March, one minute after the clock's now, hence
    // "3:46 PM".
    store.enable(MacDiagnosticMode::enhanced, 86400,
                 clock.now() - std::chrono::hours(24) + std::chrono::minutes(1));
    // Consent was enabled directly on the store, so the settings must read it before the section
    // is built and draws its status.
    settings.loadConsent();
    ScriptedSaveFileChooser chooser;
    DiagnosticsSection section(settings, chooser, clock, {});
    // Newer locale data puts a narrow no-break space before PM.
    QString status = section.findChild<QLabel*>("diagnosticStatus")->text();
    status.replace(QChar(0x202F), QChar(' '));
    EXPECT_EQ(status, "Enhanced until 3:46 PM");
    QLocale::setDefault(QLocale::c());
    // A TZ that was unset is removed again instead of being left as an empty string, and the
    // tzset() after this makes the C library read the restored value.
    if (previous) {
        ::setenv("TZ", saved.c_str(), 1);
    } else {
        ::unsetenv("TZ");
    }
    ::tzset();
}

} // namespace
} // namespace murla::ui
