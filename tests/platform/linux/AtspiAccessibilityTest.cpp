// The accessibility backend against real GTK and Qt windows: both toolkits must read and write
// the same UTF-16 positions, whatever unit each counts in, and an application that stops
// answering must not hold the caller.

// gtest comes before the X11 headers, whose macros (None, Bool) break it.
#include <gtest/gtest.h>

#include "platform/linux/AtspiAccessibility.hpp"
#include "platform/linux/X11HotKeys.hpp"
#include "platform/linux/X11Workspace.hpp"

#include "support/TempDir.hpp"
#include "support/desktop/DesktopEditor.hpp"
#include "support/desktop/DesktopTarget.hpp"
#include "support/desktop/DesktopTestSupport.hpp"

#include <X11/keysym.h>

#include <signal.h>
#include <sys/stat.h>
#include <unistd.h>

#include <glib.h>

#include <algorithm>
#include <atomic>
#include <future>
#include <thread>

using namespace murla;
using namespace murla::test;

namespace {

std::optional<pid_t> noFrontmost() {
    return std::nullopt;
}

// Waits until the target's focused element is the widget with `role` (and `subrole`).
std::optional<AccessibleElement> focusedField(AtspiAccessibility& accessibility,
                                              DesktopTarget& target, const std::string& widget,
                                              const std::string& role,
                                              std::optional<std::string> subrole = std::nullopt) {
    target.focus(widget);
    std::optional<AccessibleElement> found;
    const bool reached = eventually([&] {
        found = accessibility.focusedElement(target.pid());
        return found && accessibility.stringAttribute(*found, ax::role) == role &&
               accessibility.stringAttribute(*found, ax::subrole) == subrole;
    });
    if (!reached) {
        // Whatever element held the focus meanwhile is not the field the test goes on with.
        ADD_FAILURE() << "the focus never reached the " << widget << " (" << role << ")";
        return std::nullopt;
    }
    return found;
}

// Super+Shift+D held down as a person holds a hot key, from construction until destruction: the
// hot key's grab is active meanwhile. `pressed` tells whether the press reached the hot key.
class HeldHotKey {
public:
    HeldHotKey(ManualExecutor& main, X11HotKeys& hotKeys)
        : hotKeys_(hotKeys), id_(hotKeys.registerHotKey(
                                 KeyChord{2, KeyModifier::super | KeyModifier::shift},
                                 [this] { ++presses_; }, [] {})) {
        keyboard_.press(XK_Super_L);
        keyboard_.press(XK_Shift_L);
        keyboard_.press(XK_d);
        pressed_ = pumpUntil(main, [this] { return presses_ == 1; });
    }
    ~HeldHotKey() {
        keyboard_.release(XK_d);
        keyboard_.release(XK_Shift_L);
        keyboard_.release(XK_Super_L);
        hotKeys_.unregisterHotKey(id_);
    }
    HeldHotKey(const HeldHotKey&) = delete;
    HeldHotKey& operator=(const HeldHotKey&) = delete;

    bool pressed() const { return pressed_; }

private:
    X11HotKeys& hotKeys_;
    int presses_ = 0;
    HotKeyId id_;
    TestKeyboard keyboard_;
    bool pressed_ = false;
};

// The pid of the application that owns the active window, as the program passes it.
std::function<std::optional<pid_t>()> frontmostOf(X11Workspace& workspace) {
    return [&workspace]() -> std::optional<pid_t> {
        auto front = workspace.frontmostApplication();
        return front ? std::optional<pid_t>(front->pid) : std::nullopt;
    };
}

// A GTK window with its text view focused and a Qt window with its line edit focused.
struct TwoWindows {
    TwoWindows(AtspiAccessibility& accessibility, const std::string& title)
        : gtk(DesktopTarget::launch(DesktopTarget::Toolkit::gtk, title + " GTK")),
          qt(DesktopTarget::launch(DesktopTarget::Toolkit::qt, title + " Qt")),
          gtkView(focusedField(accessibility, *gtk, "view", "AXTextArea")),
          qtEntry(focusedField(accessibility, *qt, "entry", "AXTextField")) {}

    std::unique_ptr<DesktopTarget> gtk;
    std::unique_ptr<DesktopTarget> qt;
    std::optional<AccessibleElement> gtkView;
    std::optional<AccessibleElement> qtEntry;
};

// A window to activate and the field that must then hold the focus.
struct FocusStep {
    DesktopTarget* target;
    const AccessibleElement* field;
};

struct FieldCase {
    DesktopTarget::Toolkit toolkit;
    const char* widget;
    const char* role;
};

const FieldCase fieldCases[] = {
    {DesktopTarget::Toolkit::gtk, "entry", "AXTextField"},
    {DesktopTarget::Toolkit::gtk, "view", "AXTextArea"},
    {DesktopTarget::Toolkit::qt, "entry", "AXTextField"},
    {DesktopTarget::Toolkit::qt, "view", "AXTextArea"},
};

TEST(AtspiAccessibility, EveryToolkitReadsAndWritesTextInUtf16Units) {
    requireTestDesktop();
    AtspiAccessibility accessibility(noFrontmost);
    ASSERT_TRUE(accessibility.isTrusted(false));
    const std::string text = "naïve 😀 text";
    for (const auto& c : fieldCases) {
        const bool gtk = c.toolkit == DesktopTarget::Toolkit::gtk;
        SCOPED_TRACE(std::string(gtk ? "gtk " : "qt ") + c.widget);
        auto target = DesktopTarget::launch(c.toolkit, "Accessibility text");
        target->setText(text, c.widget);
        const auto field = focusedField(accessibility, *target, c.widget, c.role);
        ASSERT_TRUE(field) << "no focused field";
        EXPECT_EQ(accessibility.processId(*field), target->pid());
        EXPECT_EQ(accessibility.booleanAttribute(*field, ax::editable), true);
        EXPECT_EQ(accessibility.stringAttribute(*field, ax::subrole), std::nullopt);
        EXPECT_TRUE(accessibility.isSettable(*field, ax::selectedText));
        EXPECT_EQ(accessibility.focusedElement(target->pid()), field) << "identity not stable";

        // "text", after the emoji: code points 8..12 in GTK, UTF-16 units 9..13 in Qt.
        target->select(gtk ? 8 : 9, gtk ? 12 : 13, c.widget);
        EXPECT_EQ(accessibility.stringAttribute(*field, ax::value), text);
        EXPECT_EQ(accessibility.selectedRange(*field), UTF16TextRange(9, 4));
        EXPECT_EQ(accessibility.stringAttribute(*field, ax::selectedText), "text");
        EXPECT_EQ(accessibility.stringForRange(*field, UTF16TextRange(6, 2)), "😀");
        EXPECT_EQ(accessibility.stringForRange(*field, UTF16TextRange(9, 5)), std::nullopt);

        // A replacement with text outside the Basic Multilingual Plane, read back from the
        // widget itself, and the caret left after it.
        ASSERT_TRUE(accessibility.setSelectedText(*field, "𝄞 tune 🎉"));
        const std::string replaced = "naïve 😀 𝄞 tune 🎉";
        EXPECT_EQ(target->text(c.widget), replaced);
        EXPECT_EQ(accessibility.stringAttribute(*field, ax::value), replaced);
        EXPECT_EQ(accessibility.selectedRange(*field), UTF16TextRange(19, 0));

        // Selection and caret set in UTF-16 units; the selection is new (none before).
        ASSERT_TRUE(accessibility.setSelectedRange(*field, UTF16TextRange(6, 2)));
        EXPECT_EQ(accessibility.stringAttribute(*field, ax::selectedText), "😀");
        ASSERT_TRUE(accessibility.setSelectedRange(*field, UTF16TextRange(9, 2)));
        EXPECT_EQ(accessibility.selectedRange(*field), UTF16TextRange(9, 2));
        ASSERT_TRUE(accessibility.setSelectedRange(*field, UTF16TextRange(2, 0)));
        EXPECT_EQ(accessibility.selectedRange(*field), UTF16TextRange(2, 0));
        EXPECT_FALSE(accessibility.setSelectedRange(*field, UTF16TextRange(18, 5)));

        // Insertion at the caret, with nothing selected.
        ASSERT_TRUE(accessibility.setSelectedText(*field, "ï"));
        EXPECT_EQ(target->text(c.widget), "naïïve 😀 𝄞 tune 🎉");
    }
}

TEST(AtspiAccessibility, ARealEditorReadsAndReplacesText) {
    requireTestDesktop();
    ASSERT_EQ(::access("/usr/bin/mousepad", X_OK), 0) << "mousepad missing: run scripts/bootstrap";
    TempDir dir;
    const std::string text = "naïve 😀 text";
    writeFileForTest(dir / "note.txt", text);
    AtspiAccessibility accessibility(noFrontmost);
    DesktopEditor editor(dir / "note.txt");
    ASSERT_GT(editor.pid(), 0);
    std::optional<AccessibleElement> document;
    ASSERT_TRUE(eventually(
        [&] {
            document = accessibility.focusedElement(editor.pid());
            return document && accessibility.stringAttribute(*document, ax::value) == text;
        },
        std::chrono::seconds(20)))
        << "the editor did not show the file's text";
    EXPECT_EQ(accessibility.stringAttribute(*document, ax::role), "AXTextArea");
    EXPECT_TRUE(accessibility.isSettable(*document, ax::selectedText));

    ASSERT_TRUE(accessibility.setSelectedRange(*document, UTF16TextRange(9, 4)));
    EXPECT_EQ(accessibility.selectedRange(*document), UTF16TextRange(9, 4));
    EXPECT_EQ(accessibility.stringAttribute(*document, ax::selectedText), "text");
    EXPECT_EQ(accessibility.stringForRange(*document, UTF16TextRange(6, 2)), "😀");

    ASSERT_TRUE(accessibility.setSelectedText(*document, "𝄞 tune 🎉"));
    EXPECT_EQ(accessibility.stringAttribute(*document, ax::value), "naïve 😀 𝄞 tune 🎉");
    EXPECT_EQ(accessibility.selectedRange(*document), UTF16TextRange(19, 0));
}

TEST(AtspiAccessibility, SystemFocusFollowsTheActiveWindow) {
    requireTestDesktop();
    ManualExecutor main;
    X11Workspace workspace(main);
    AtspiAccessibility accessibility(frontmostOf(workspace));
    TwoWindows windows(accessibility, "Focus");
    auto& [gtk, qt, gtkView, qtEntry] = windows;
    ASSERT_TRUE(gtkView && qtEntry);

    for (const FocusStep& step :
         {FocusStep{gtk.get(), &*gtkView}, FocusStep{qt.get(), &*qtEntry}}) {
        ASSERT_TRUE(workspace.activate(step.target->pid()));
        std::optional<AccessibleElement> focused;
        EXPECT_TRUE(pumpUntil(main, [&] {
            focused = accessibility.systemFocusedElement();
            return focused == *step.field;
        })) << "the focused element did not follow the active window";
        const auto window = accessibility.window(*step.field);
        ASSERT_TRUE(window);
        EXPECT_EQ(accessibility.stringAttribute(*window, ax::role), "AXWindow");
        EXPECT_EQ(accessibility.focusedWindow(step.target->pid()), window);
    }
}

// Focus and window activation as the applications announce them. An application does not always
// announce a window that becomes active again (Qt 6.4 here), so the active window's owner still
// decides which application to search when the announced focus has moved away.
TEST(AtspiAccessibility, FocusIsTrackedAcrossWindows) {
    requireTestDesktop();
    ManualExecutor main;
    X11Workspace workspace(main);
    AtspiAccessibility accessibility(frontmostOf(workspace));
    // With no active window to go by, only announcements can answer.
    AtspiAccessibility announced(noFrontmost);
    TwoWindows windows(accessibility, "Tracking");
    auto& [gtk, qt, gtkView, qtEntry] = windows;
    ASSERT_TRUE(gtkView && qtEntry);

    for (const FocusStep& step : {FocusStep{gtk.get(), &*gtkView}, FocusStep{qt.get(), &*qtEntry},
                                  FocusStep{gtk.get(), &*gtkView}}) {
        ASSERT_TRUE(workspace.activate(step.target->pid()));
        EXPECT_TRUE(pumpUntil(main, [&] {
            return accessibility.systemFocusedElement() == *step.field;
        })) << "the focused element did not follow the active window";
        EXPECT_EQ(accessibility.focusedWindow(step.target->pid()),
                  accessibility.window(*step.field));
    }
    // Focus moving inside the active window is announced.
    gtk->focus("entry");
    std::optional<AccessibleElement> gtkEntry;
    EXPECT_TRUE(eventually([&] {
        gtkEntry = announced.systemFocusedElement();
        return gtkEntry && announced.processId(*gtkEntry) == gtk->pid() &&
               announced.stringAttribute(*gtkEntry, ax::role) == "AXTextField";
    })) << "the announced focus did not move to the entry";
    EXPECT_EQ(accessibility.systemFocusedElement(), gtkEntry);

    // A newcomer has heard no announcement yet: it finds the focus by searching.
    AtspiAccessibility newcomer(noFrontmost);
    EXPECT_EQ(newcomer.systemFocusedElement(), std::nullopt);
    EXPECT_EQ(newcomer.focusedElement(gtk->pid()), gtkEntry);

    // The remembered element goes with its application; nothing announced takes its place.
    qt.reset();
    gtk.reset();
    EXPECT_TRUE(eventually([&] { return !announced.systemFocusedElement(); }))
        << "a closed application's element still answers as focused";
}

// A hot key held down: while another client's key grab is active, GTK takes the focused state
// from its text field and gives it to nothing else. The field the user was typing in still
// answers, for the frontmost application only, and focus moved on afterwards is followed.
TEST(AtspiAccessibility, AFieldThatLostItsFocusToAHeldHotKeyStillAnswers) {
    requireTestDesktop();
    ManualExecutor main;
    X11Workspace workspace(main);
    X11HotKeys hotKeys(main);
    AtspiAccessibility accessibility(frontmostOf(workspace));
    TwoWindows windows(accessibility, "Held key");
    auto& [gtk, qt, gtkView, qtEntry] = windows;
    ASSERT_TRUE(gtkView && qtEntry);
    ASSERT_TRUE(workspace.activate(gtk->pid()));
    ASSERT_TRUE(pumpUntil(main, [&] { return accessibility.systemFocusedElement() == *gtkView; }));

    {
        const HeldHotKey held(main, hotKeys);
        ASSERT_TRUE(held.pressed());
        EXPECT_TRUE(pumpUntil(main, [&] {
            return accessibility.booleanAttribute(*gtkView, ax::focused) == false;
        })) << "the grab left the field its focus; this test shows nothing here";
        EXPECT_EQ(accessibility.systemFocusedElement(), gtkView);
        EXPECT_EQ(accessibility.focusedElement(gtk->pid()), gtkView);
        // Never an element of an application that is not the one asked about.
        EXPECT_NE(accessibility.focusedElement(qt->pid()), gtkView);
    }

    // The field is known without a search of the window: nothing beside it was asked.
    {
        gtk->probedReads();
        const HeldHotKey held(main, hotKeys);
        ASSERT_TRUE(held.pressed());
        ASSERT_TRUE(pumpUntil(
            main, [&] { return accessibility.booleanAttribute(*gtkView, ax::focused) == false; }));
        EXPECT_EQ(accessibility.focusedElement(gtk->pid()), gtkView);
        EXPECT_EQ(gtk->probedReads(), 0) << "the press searched the whole window";
    }

    // Focus moved to another field afterwards is the answer, not the remembered one.
    gtk->focus("entry");
    EXPECT_TRUE(pumpUntil(main, [&] {
        const auto focused = accessibility.systemFocusedElement();
        return focused && focused != gtkView &&
               accessibility.stringAttribute(*focused, ax::role) == "AXTextField";
    }));
}

// An application already in front when the backend was made has announced no focus to it: while
// a hot key is held GTK hides its field's focused state, and no search finds the field. Learnt
// before the key went down (as the program does when an application comes to the front), the
// field answers.
TEST(AtspiAccessibility, AFieldLearntBeforeAHotKeyIsHeldAnswersWhileItIs) {
    requireTestDesktop();
    ManualExecutor main;
    X11Workspace workspace(main);
    X11HotKeys hotKeys(main);
    const auto gtk = DesktopTarget::launch(DesktopTarget::Toolkit::gtk, "Learnt GTK");
    std::optional<AccessibleElement> gtkView;
    {
        AtspiAccessibility earlier(noFrontmost);
        gtkView = focusedField(earlier, *gtk, "view", "AXTextArea");
        ASSERT_TRUE(gtkView);
        ASSERT_TRUE(workspace.activate(gtk->pid()));
        ASSERT_TRUE(pumpUntil(main, [&] {
            const auto front = workspace.frontmostApplication();
            return front && front->pid == gtk->pid() &&
                   earlier.booleanAttribute(*gtkView, ax::focused) == true;
        }));
    }
    AtspiAccessibility unlearnt(frontmostOf(workspace));
    AtspiAccessibility learnt(frontmostOf(workspace));
    ASSERT_TRUE(learnt.learnFocus(gtk->pid()));

    const HeldHotKey held(main, hotKeys);
    ASSERT_TRUE(held.pressed());
    ASSERT_TRUE(pumpUntil(main, [&] {
        return learnt.booleanAttribute(*gtkView, ax::focused) == false;
    })) << "the grab left the field its focus; this test shows nothing here";
    EXPECT_EQ(unlearnt.focusedElement(gtk->pid()), std::nullopt)
        << "found without learning; this test shows nothing here";
    EXPECT_EQ(learnt.focusedElement(gtk->pid()), gtkView);
    EXPECT_EQ(learnt.systemFocusedElement(), gtkView);
}

// The user moved on from a field to a view that takes no text: a held hot key that takes the
// view's focused state leaves no answer, never the field left behind.
TEST(AtspiAccessibility, AFieldLeftForAViewThatTakesNoTextIsNotTheAnswerWhileAHotKeyIsHeld) {
    requireTestDesktop();
    ManualExecutor main;
    X11Workspace workspace(main);
    X11HotKeys hotKeys(main);
    AtspiAccessibility accessibility(frontmostOf(workspace));
    auto gtk = DesktopTarget::launch(DesktopTarget::Toolkit::gtk, "Left field");
    const auto field = focusedField(accessibility, *gtk, "view", "AXTextArea");
    ASSERT_TRUE(field);
    gtk->setText("Read only.", "readonly");
    const auto view = focusedField(accessibility, *gtk, "readonly", "AXTextArea");
    ASSERT_TRUE(view);
    ASSERT_NE(view, field);

    const HeldHotKey held(main, hotKeys);
    ASSERT_TRUE(held.pressed());
    EXPECT_TRUE(pumpUntil(main, [&] {
        return accessibility.booleanAttribute(*view, ax::focused) == false;
    })) << "the grab left the view its focus; this test shows nothing here";
    EXPECT_NE(accessibility.focusedElement(gtk->pid()), field);
    EXPECT_NE(accessibility.systemFocusedElement(), field);
}

// The user left the field for a part of its window that takes no focus (a page's body clicked in
// a browser): the field lost the focus while its window stayed active, and nothing announced
// taking it. It is no longer where the user types, before a hot key is held and while it is.
TEST(AtspiAccessibility, AFieldThatLostTheFocusInsideItsActiveWindowIsNotTheAnswer) {
    requireTestDesktop();
    ManualExecutor main;
    X11Workspace workspace(main);
    X11HotKeys hotKeys(main);
    AtspiAccessibility accessibility(frontmostOf(workspace));
    // Listening before the window comes up, as the program is long before a user clicks: its
    // activation is what tells a loss inside it from one that goes with it. A question waits
    // behind the listener's registration.
    ASSERT_TRUE(accessibility.isTrusted(false));
    auto gtk = DesktopTarget::launch(DesktopTarget::Toolkit::gtk, "Left inside");
    const auto field = focusedField(accessibility, *gtk, "view", "AXTextArea");
    ASSERT_TRUE(field);
    gtk->focus("none");
    ASSERT_TRUE(pumpUntil(main, [&] {
        return accessibility.booleanAttribute(*field, ax::focused) == false;
    })) << "the field kept its focus";
    ASSERT_TRUE(gtk->isActive());
    EXPECT_TRUE(pumpUntil(main, [&] {
        return accessibility.focusedElement(gtk->pid()) != field &&
               accessibility.systemFocusedElement() != field;
    })) << "the field left behind still answers";

    const HeldHotKey held(main, hotKeys);
    ASSERT_TRUE(held.pressed());
    EXPECT_NE(accessibility.focusedElement(gtk->pid()), field);
    EXPECT_NE(accessibility.systemFocusedElement(), field);
}

// An editor's list of documents moves its current row when the document changes, and Qt
// announces that row as focused while the user goes on typing in the text beside it. A held hot
// key then takes the text's focused state: the text is still the answer. A user who did go to
// the list gets no answer from the text left behind.
TEST(AtspiAccessibility, AListsRowAnnouncedBesideTheTextIsNotWhereTheUserWent) {
    requireTestDesktop();
    for (const bool userGoesToTheList : {false, true}) {
        SCOPED_TRACE(userGoesToTheList ? "the user goes to the list" : "the user stays");
        ManualExecutor main;
        X11Workspace workspace(main);
        X11HotKeys hotKeys(main);
        AtspiAccessibility accessibility(frontmostOf(workspace));
        // Answers with the last announcement alone, so the test knows when the row's was heard.
        AtspiAccessibility announced(noFrontmost);
        auto qt = DesktopTarget::launch(DesktopTarget::Toolkit::qt, "Documents");
        const auto text = focusedField(accessibility, *qt, "view", "AXTextArea");
        ASSERT_TRUE(text);
        ASSERT_TRUE(eventually([&] { return announced.systemFocusedElement() == text; }));
        if (userGoesToTheList) {
            qt->focus("list");
        } else {
            qt->setCurrentRow(1);
        }
        ASSERT_TRUE(eventually([&] { return announced.systemFocusedElement() != text; }))
            << "the list's row was never announced";

        const HeldHotKey held(main, hotKeys);
        ASSERT_TRUE(held.pressed());
        EXPECT_TRUE(pumpUntil(main, [&] {
            return accessibility.booleanAttribute(*text, ax::focused) == false;
        })) << "the grab left the text its focus; this test shows nothing here";
        if (userGoesToTheList) {
            EXPECT_NE(accessibility.focusedElement(qt->pid()), text);
            EXPECT_NE(accessibility.systemFocusedElement(), text);
        } else {
            EXPECT_TRUE(pumpUntil(main, [&] {
                return accessibility.focusedElement(qt->pid()) == text &&
                       accessibility.systemFocusedElement() == text;
            })) << "the row announced beside the text took its place";
        }
    }
}

// A password field says what it is, and its text stays where it is.
TEST(AtspiAccessibility, ASecureFieldIsReportedAndNeverRead) {
    requireTestDesktop();
    AtspiAccessibility accessibility(noFrontmost);
    for (auto toolkit : {DesktopTarget::Toolkit::gtk, DesktopTarget::Toolkit::qt}) {
        SCOPED_TRACE(toolkit == DesktopTarget::Toolkit::gtk ? "gtk" : "qt");
        auto target = DesktopTarget::launch(toolkit, "Accessibility secure");
        target->setText("hunter2", "password");
        target->select(0, 3, "password");
        const auto field =
            focusedField(accessibility, *target, "password", "AXTextField", "AXSecureTextField");
        ASSERT_TRUE(field) << "no focused secure field";
        EXPECT_EQ(accessibility.stringAttribute(*field, ax::value), std::nullopt);
        EXPECT_EQ(accessibility.stringAttribute(*field, ax::selectedText), std::nullopt);
        EXPECT_EQ(accessibility.selectedRange(*field), std::nullopt);
        EXPECT_EQ(accessibility.stringForRange(*field, UTF16TextRange(0, 3)), std::nullopt);
        EXPECT_FALSE(accessibility.isSettable(*field, ax::selectedText));
        EXPECT_FALSE(accessibility.setSelectedText(*field, "guess"));
        EXPECT_FALSE(accessibility.setSelectedRange(*field, UTF16TextRange(0, 0)));
        const auto names = accessibility.attributeNames(*field);
        EXPECT_EQ(std::count(names.begin(), names.end(), std::string(ax::value)), 0);
        EXPECT_EQ(target->text("password"), "hunter2");
    }
}

// Reads made in one visit may share what they learnt of an element; the next visit asks again,
// so a field that starts hiding its text is a secure field from then on.
TEST(AtspiAccessibility, AFieldThatStartsHidingItsTextIsNotReadAtTheNextVisit) {
    requireTestDesktop();
    AtspiAccessibility accessibility(noFrontmost);
    auto target = DesktopTarget::launch(DesktopTarget::Toolkit::gtk, "Accessibility hiding");
    target->setText("hunter2", "entry");
    const auto field = focusedField(accessibility, *target, "entry", "AXTextField");
    ASSERT_TRUE(field) << "no focused entry";
    std::optional<std::string> subrole;
    std::optional<std::string> value;
    const auto readTwice = [&] {
        accessibility.inOneVisit([&] {
            for (int read = 0; read < 2; ++read) {
                subrole = accessibility.stringAttribute(*field, ax::subrole);
                value = accessibility.stringAttribute(*field, ax::value);
            }
        });
    };
    readTwice();
    EXPECT_EQ(subrole, std::nullopt);
    EXPECT_EQ(value, "hunter2");

    target->setTextHidden(true);
    readTwice();
    EXPECT_EQ(subrole, "AXSecureTextField");
    EXPECT_EQ(value, std::nullopt);
    EXPECT_FALSE(accessibility.isSettable(*field, ax::selectedText));
    EXPECT_EQ(target->text("entry"), "hunter2");
}

// What a visit learnt of the text does not outlive a write made inside it.
TEST(AtspiAccessibility, AWriteInsideAVisitIsSeenByTheReadsAfterIt) {
    requireTestDesktop();
    AtspiAccessibility accessibility(noFrontmost);
    for (auto toolkit : {DesktopTarget::Toolkit::gtk, DesktopTarget::Toolkit::qt}) {
        SCOPED_TRACE(toolkit == DesktopTarget::Toolkit::gtk ? "gtk" : "qt");
        auto target = DesktopTarget::launch(toolkit, "Accessibility visit write");
        target->setText("abc", "entry");
        const auto field = focusedField(accessibility, *target, "entry", "AXTextField");
        ASSERT_TRUE(field) << "no focused entry";
        target->select(3, 3, "entry");
        std::optional<std::string> before;
        std::optional<std::string> after;
        std::optional<UTF16TextRange> caret;
        accessibility.inOneVisit([&] {
            before = accessibility.stringAttribute(*field, ax::value);
            EXPECT_TRUE(accessibility.setSelectedText(*field, "def"));
            after = accessibility.stringAttribute(*field, ax::value);
            caret = accessibility.selectedRange(*field);
        });
        EXPECT_EQ(before, "abc");
        EXPECT_EQ(after, "abcdef");
        EXPECT_EQ(caret, UTF16TextRange(6, 0));
    }
}

// Making the object leaves connecting and listening to the accessibility thread, so a start goes
// on meanwhile; the first call made of it waits behind that work and finds it done.
TEST(AtspiAccessibility, MakingItDoesNotWaitForTheAccessibilityThread) {
    requireTestDesktop();
    std::promise<void> release;
    std::shared_future<void> released = release.get_future().share();
    atspiThread().post([released] { released.wait(); });
    auto made = std::async(std::launch::async,
                           [] { return std::make_unique<AtspiAccessibility>(noFrontmost); });
    const bool madeWhileBusy = made.wait_for(std::chrono::seconds(30)) == std::future_status::ready;
    release.set_value();
    const auto accessibility = made.get();
    EXPECT_TRUE(madeWhileBusy) << "making it waited for the accessibility thread";
    EXPECT_TRUE(accessibility->isTrusted(false));
}

TEST(AtspiAccessibility, AnApplicationThatStopsAnsweringReadsAsAbsent) {
    requireTestDesktop();
    // Process-wide; put back for the tests that run after this one in the same process.
    AtspiAccessibility::setCallTimeout(std::chrono::milliseconds(300));
    struct Restore {
        ~Restore() { AtspiAccessibility::setCallTimeout(AtspiAccessibility::kDefaultCallTimeout); }
    } restore;
    AtspiAccessibility accessibility(noFrontmost);
    for (auto toolkit : {DesktopTarget::Toolkit::gtk, DesktopTarget::Toolkit::qt}) {
        auto target = DesktopTarget::launch(toolkit, "Accessibility hung");
        target->setText("still here");
        const auto field = focusedField(accessibility, *target, "entry", "AXTextField");
        ASSERT_TRUE(field);

        ASSERT_EQ(::kill(target->pid(), SIGSTOP), 0);
        EXPECT_EQ(accessibility.stringAttribute(*field, ax::value), std::nullopt);
        EXPECT_EQ(accessibility.selectedRange(*field), std::nullopt);
        EXPECT_EQ(accessibility.booleanAttribute(*field, ax::focused), std::nullopt);
        EXPECT_FALSE(accessibility.setSelectedRange(*field, UTF16TextRange(0, 1)));
        EXPECT_EQ(accessibility.focusedElement(target->pid()), std::nullopt);
        ASSERT_EQ(::kill(target->pid(), SIGCONT), 0);

        EXPECT_TRUE(eventually([&] {
            return accessibility.stringAttribute(*field, ax::value) == "still here";
        })) << "the application answers again once it runs";
    }
}

// The program's Qt main thread runs GLib's default context. libatspi attaches its private
// connection to a GTK application there, so without care the main thread takes the replies to
// calls made on the accessibility thread, and those calls time out (a dictation then found its
// caret "changed" because the caret could not be read).
TEST(AtspiAccessibility, RepliesReachTheCallerWhileAnotherThreadRunsTheDefaultContext) {
    requireTestDesktop();
    std::atomic<bool> stop = false;
    std::thread mainLoop([&stop] {
        GMainContext* context = g_main_context_default();
        // Blocks on the context's sources as Qt's event dispatcher does.
        while (!stop) {
            g_main_context_iteration(context, TRUE);
        }
    });
    struct Join {
        std::atomic<bool>& stop;
        std::thread& thread;
        ~Join() {
            stop = true;
            g_main_context_wakeup(g_main_context_default());
            thread.join();
        }
    } join{stop, mainLoop};

    AtspiAccessibility accessibility(noFrontmost);
    // A fresh application: its private connection is opened while this test runs.
    auto target = DesktopTarget::launch(DesktopTarget::Toolkit::gtk, "Accessibility replies");
    target->setText("hello world", "view");
    target->select(5, 5, "view");
    const auto field = focusedField(accessibility, *target, "view", "AXTextArea");
    ASSERT_TRUE(field);
    int unanswered = 0;
    for (int read = 0; read < 100; ++read) {
        unanswered += accessibility.selectedRange(*field) == UTF16TextRange(5, 0) ? 0 : 1;
        unanswered += accessibility.stringAttribute(*field, ax::value) == "hello world" ? 0 : 1;
        unanswered += accessibility.window(*field) ? 0 : 1;
    }
    EXPECT_EQ(unanswered, 0);
}

// Nothing of the accessibility bus is left for the default context to dispatch: an application's
// private connection, put there by libatspi, would hand its traffic to the program's main thread
// while the accessibility thread changes the same caches (a crash in libatspi's event handling).
TEST(AtspiAccessibility, NoApplicationConnectionEverWaitsOnTheDefaultContext) {
    requireTestDesktop();
    static std::atomic<bool> socketPolled = false;
    const GPollFunc recording = [](GPollFD* fds, guint count, gint timeout) -> gint {
        for (guint i = 0; i < count; ++i) {
            struct stat status {};
            if (::fstat(fds[i].fd, &status) == 0 && S_ISSOCK(status.st_mode)) {
                socketPolled = true;
            }
        }
        return g_poll(fds, count, timeout);
    };
    GMainContext* context = g_main_context_default();
    g_main_context_set_poll_func(context, recording);
    std::atomic<bool> stop = false;
    std::thread mainLoop([&stop, context] {
        while (!stop) {
            g_main_context_iteration(context, TRUE);
        }
    });
    struct Join {
        std::atomic<bool>& stop;
        std::thread& thread;
        GMainContext* context;
        ~Join() {
            stop = true;
            g_main_context_wakeup(context);
            thread.join();
            g_main_context_set_poll_func(context, nullptr);
        }
    } join{stop, mainLoop, context};

    AtspiAccessibility accessibility(noFrontmost);
    for (int window = 0; window < 3; ++window) {
        // A fresh application each time: libatspi opens a connection to it while this runs.
        auto target = DesktopTarget::launch(DesktopTarget::Toolkit::gtk, "Accessibility context");
        target->setText("hello world", "view");
        const auto field = focusedField(accessibility, *target, "view", "AXTextArea");
        ASSERT_TRUE(field);
        for (int read = 0; read < 20; ++read) {
            EXPECT_EQ(accessibility.stringAttribute(*field, ax::value), "hello world");
        }
    }
    EXPECT_FALSE(socketPolled)
        << "a connection of the accessibility bus sat on the default context";
}

} // namespace
