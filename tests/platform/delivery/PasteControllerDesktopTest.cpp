// The verified paste against real GTK and Qt windows and a real editor: the workspace, the
// accessibility bridge, the clipboard and the synthesized keys together, with the user's hot-key
// modifiers still held.

// gtest comes before the X11 headers, whose macros (None, Bool) break it.
#include <gtest/gtest.h>

#include "app/delivery/PasteController.hpp"
#include "app/delivery/SelectionReader.hpp"
#include "platform/linux/AtspiAccessibility.hpp"
#include "platform/linux/X11Clipboard.hpp"
#include "platform/linux/X11KeySynth.hpp"
#include "platform/linux/X11Workspace.hpp"

#include "support/TempDir.hpp"
#include "support/desktop/DesktopEditor.hpp"
#include "support/desktop/DesktopTarget.hpp"
#include "support/desktop/DesktopTestSupport.hpp"

#include <X11/keysym.h>
#include <unistd.h>

using namespace murla;
using namespace murla::test;
using namespace std::chrono_literals;

namespace {

using Kind = PasteOutcome::Kind;

// Holds characters of several UTF-8 lengths and an emoji that takes two UTF-16 units, so a mix-up
// of bytes, units and characters shows in the comparisons.
const std::string kText = "naïve 😀 ✓";
const std::string kPngBase64 = "iVBORw0KGgoAAAANSUhEUiBmYWtlIGltYWdlIGJ5dGVz";
// The length is given because the bytes contain zeros, at which a plain C string would end: 8 + 4
// + 21 = 33.
const std::string kPng("\x89PNG\r\n\x1a\n\0\0\0\rIHDR fake image bytes", 33);

// Returns the first match over all items. Without one it returns nullopt, which compares unequal
// to any string, so the polling conditions below just try again.
std::optional<std::string> dataOf(const std::vector<PasteboardItem>& items,
                                  const std::string& type) {
    for (const auto& item : items) {
        for (const auto& representation : item.representations) {
            if (representation.type == type) {
                return representation.data;
            }
        }
    }
    return std::nullopt;
}

PasteTimings shortRestore() {
    PasteTimings timings;
    // Only the restore delay is set; the other timings keep their defaults.
    // TheUsersClipboardComesBackByteForByte waits for this restore.
    timings.clipboardRestoreDelay = 1.0;
    return timings;
}

class PasteControllerDesktopTest : public ::testing::Test {
protected:
    void SetUp() override { requireTestDesktop(); }
    void TearDown() override {
        // TearDown also runs after a failed assertion, so a test that ends early does not leave
        // these keys down on the desktop for the next one.
        keyboard.release(XK_Super_L);
        keyboard.release(XK_Shift_L);
    }

    // The target in front with `widget` focused, its whole text selected when `selectAll`.
    std::optional<RunningApplication> bringUp(DesktopTarget& target, const std::string& widget) {
        target.focus(widget);
        std::optional<RunningApplication> front;
        // The window manager and the accessibility bridge learn of a focus change separately, so
        // both must name the target's process before a test goes on. If time runs out, the front
        // seen last is returned.
        pumpInRealTime(main, [&] {
            front = workspace.frontmostApplication();
            const auto focused = accessibility.systemFocusedElement();
            return front && front->pid == target.pid() && focused &&
                   accessibility.processId(*focused) == target.pid();
        });
        return front;
    }

    std::optional<SelectionApplyContext> capture(const std::optional<RunningApplication>& front,
                                                 const std::string& selected) {
        std::optional<SelectionApplyContext> context;
        // The selection reaches the accessibility bridge some time after the widget was told to
        // select, so this waits until the expected text is reported. Reading too early would
        // capture an older selection.
        pumpInRealTime(main, [&] {
            const auto focused = accessibility.systemFocusedElement();
            return focused && accessibility.stringAttribute(*focused, ax::selectedText) == selected;
        });
        // A failed read becomes an empty context, which the caller's ASSERT_TRUE then reports.
        try {
            context = SelectionReader::readSelection({accessibility, nullptr}, front,
                                                     SelectionCaptureOptions::plainTextOnly())
                          .applyContext;
        } catch (const SelectionReaderError&) {
        }
        return context;
    }

    // Turns the controller's callback into a return value by pumping `main` until the callback has
    // come. An empty result means that it did not come in time, which is different from an outcome
    // that reports a failed paste.
    std::optional<PasteOutcome> paste(PasteRequest request) {
        std::optional<PasteOutcome> outcome;
        controller.copyAndPaste(std::move(request), [&](PasteOutcome o) { outcome = o; });
        pumpInRealTime(main, [&] { return outcome.has_value(); });
        return outcome;
    }

    // The hot key that started the action is still held while we paste.
    void holdHotKeyModifiers() {
        // Left down on return, so that the paste runs with them held; TearDown releases them.
        keyboard.press(XK_Shift_L);
        keyboard.press(XK_Super_L);
    }

    // Members are destroyed in reverse order, so `main` and `workspace` outlive the objects below
    // that are handed them.
    ManualExecutor main;
    X11Workspace workspace{main};
    // Asks the workspace for the front application at each call instead of keeping a pid, so
    // lookups follow the focus as a test moves it.
    AtspiAccessibility accessibility{[this]() -> std::optional<pid_t> {
        auto front = workspace.frontmostApplication();
        return front ? std::optional<pid_t>(front->pid) : std::nullopt;
    }};
    X11Clipboard clipboard;
    X11KeySynth keys;
    TestKeyboard keyboard;
    PasteController controller{
        {accessibility, workspace, clipboard, keys}, main, blocking, shortRestore()};
    // Declared last, so it is drained and joined first: its work uses everything above.
    ThreadPool blocking{2};
};

TEST_F(PasteControllerDesktopTest, CtrlVIsConfirmedByReadingTheFieldBack) {
    for (const auto toolkit : {DesktopTarget::Toolkit::gtk, DesktopTarget::Toolkit::qt}) {
        const bool gtk = toolkit == DesktopTarget::Toolkit::gtk;
        SCOPED_TRACE(gtk ? "gtk" : "qt");
        auto target = DesktopTarget::launch(toolkit, "Verified paste");
        target->setText("hello brave world");
        auto front = bringUp(*target, "entry");
        ASSERT_TRUE(front);
        // The end is exclusive: 6 to 11 in "hello brave world" is "brave".
        target->select(6, 11);
        auto context = capture(front, "brave");
        ASSERT_TRUE(context);
        // A browser id sends the text through the clipboard rather than accessibility.
        front->applicationId = "google-chrome";
        holdHotKeyModifiers();
        PasteRequest request;
        request.text = kText;
        request.target = front;
        request.selectionContext = context;
        request.requiresSelectionContext = true;
        request.cancellationToken = std::make_shared<PasteCancellationToken>();
        // This kind stands for a shortcut whose effect was read back. Without a selection context
        // the same shortcut ends as unverified, as in TheUsersClipboardComesBackByteForByte.
        EXPECT_EQ(paste(request), PasteOutcome::of(Kind::pasteShortcutSent));
        EXPECT_EQ(target->text(), "hello " + kText + " world");
    }
}

TEST_F(PasteControllerDesktopTest, AValueReplacementInAGtkTextViewIsConfirmed) {
    auto target = DesktopTarget::launch(DesktopTarget::Toolkit::gtk, "Value replacement");
    target->setText("hello brave world", "view");
    const auto front = bringUp(*target, "view");
    ASSERT_TRUE(front);
    target->select(6, 11, "view");
    const auto context = capture(front, "brave");
    ASSERT_TRUE(context);
    PasteRequest request;
    // The clef is one character but two UTF-16 units and four UTF-8 bytes, so a wrong offset would
    // damage the text around the replaced word.
    request.text = "𝄞 tune";
    request.target = front;
    request.selectionContext = context;
    request.requiresSelectionContext = true;
    // The application id is left as reported, unlike in the Ctrl+V test, so the text goes in
    // through accessibility and not through the clipboard.
    EXPECT_EQ(paste(request), PasteOutcome::of(Kind::accessibilityValueReplaced));
    EXPECT_EQ(target->text("view"), "hello 𝄞 tune world");
}

TEST_F(PasteControllerDesktopTest, TheUsersClipboardComesBackByteForByte) {
    auto qt = DesktopTarget::launch(DesktopTarget::Toolkit::qt, "Clipboard restore");
    qt->request({{"cmd", "setClipboard"}, {"text", "previous ✓"}, {"png", kPngBase64}});
    // The Qt process sets the clipboard on its own time. Pasting before its image is visible here
    // would save and restore the wrong contents.
    ASSERT_TRUE(eventually([&] { return dataOf(clipboard.items(), "image/png") == kPng; }));
    const auto front = bringUp(*qt, "entry");
    ASSERT_TRUE(front);
    holdHotKeyModifiers();
    PasteRequest request;
    request.text = kText;
    request.target = front;
    // The popover's Paste: no selection context, nothing to read back.
    EXPECT_EQ(paste(request),
              PasteOutcome::unverified(PasteShortcutVerificationFailure::unavailable));
    EXPECT_TRUE(eventually([&] { return qt->text() == kText; }));

    std::vector<PasteboardItem> back;
    // The restore is later work of the controller, due after the delay from shortRestore(), so
    // `main` has to be pumped while waiting for it.
    EXPECT_TRUE(pumpInRealTime(main, [&] {
        back = clipboard.items();
        return dataOf(back, "image/png") == kPng;
    }));
    EXPECT_EQ(dataOf(back, std::string(kPlainTextType)), "previous ✓");
    nlohmann::json seen;
    // Asks the other process as well, since what it can fetch from the restored clipboard is what
    // the user would get when pasting there.
    EXPECT_TRUE(eventually([&] {
        seen = qt->request({{"cmd", "clipboard"}});
        return seen.value("png", "") == kPngBase64;
    }));
    EXPECT_EQ(seen.at("text"), "previous ✓");
}

TEST_F(PasteControllerDesktopTest, UndoRevertsAPasteInAQtTextEditAndInARealEditor) {
    auto qt = DesktopTarget::launch(DesktopTarget::Toolkit::qt, "Undo target");
    const auto front = bringUp(*qt, "view");
    ASSERT_TRUE(front);
    PasteRequest request;
    request.text = kText;
    request.target = front;
    ASSERT_TRUE(paste(request));
    ASSERT_TRUE(eventually([&] { return qt->text("view") == kText; }));
    std::optional<bool> sent;
    // The callback tells only whether the shortcut was posted; that the target really undid the
    // paste is checked by reading its text.
    controller.sendUndo(front, [&](bool posted) { sent = posted; });
    ASSERT_TRUE(pumpInRealTime(main, [&] { return sent.has_value(); }));
    EXPECT_EQ(sent, true);
    EXPECT_TRUE(eventually([&] { return qt->text("view").empty(); }));

    ASSERT_EQ(::access(DesktopEditor::kPath, X_OK), 0) << "mousepad missing: run scripts/bootstrap";
    TempDir dir;
    writeFileForTest(dir / "note.txt", "start ");
    DesktopEditor editor(dir / "note.txt");
    std::optional<AccessibleElement> document;
    // The editor has to start, load the file and show up on the accessibility bridge, hence the
    // longer limit. Waiting for the file's text makes sure that the element is the document.
    ASSERT_TRUE(eventually(
        [&] {
            document = accessibility.focusedElement(editor.pid());
            return document && accessibility.stringAttribute(*document, ax::value) == "start ";
        },
        20s));
    // An empty range at 6, the length of "start ", puts the caret at the end, so the paste gives
    // "start " followed by kText.
    ASSERT_TRUE(accessibility.setSelectedRange(*document, UTF16TextRange(6, 0)));
    std::optional<RunningApplication> editorApp;
    ASSERT_TRUE(pumpInRealTime(main, [&] {
        editorApp = workspace.frontmostApplication();
        return editorApp && editorApp->pid == editor.pid();
    }));
    // paste() took a copy of the request, so the text is still in it and only the target has to
    // change.
    request.target = editorApp;
    ASSERT_TRUE(paste(request));
    ASSERT_TRUE(eventually(
        [&] { return accessibility.stringAttribute(*document, ax::value) == "start " + kText; }));
    // Still holds the answer from the Qt undo; without the reset the wait below would end at once.
    sent.reset();
    controller.sendUndo(editorApp, [&](bool posted) { sent = posted; });
    ASSERT_TRUE(pumpInRealTime(main, [&] { return sent.has_value(); }));
    EXPECT_EQ(sent, true);
    EXPECT_TRUE(eventually(
        [&] { return accessibility.stringAttribute(*document, ax::value) == "start "; }));
}

TEST_F(PasteControllerDesktopTest, ATerminalTargetFallsBackToCopy) {
    auto target = DesktopTarget::launch(DesktopTarget::Toolkit::gtk, "Terminal stand-in");
    auto front = bringUp(*target, "entry");
    ASSERT_TRUE(front);
    // Only the reported id is a terminal's. The window is an ordinary GTK entry that would accept
    // a paste, so its staying empty shows that none was sent.
    front->applicationId = "xterm";
    PasteRequest request;
    request.text = kText;
    request.target = front;
    // Lets the controller leave the text on the clipboard for the user to paste, which it reports
    // as copiedFallback.
    request.allowCopyFallback = true;
    EXPECT_EQ(paste(request), PasteOutcome::of(Kind::copiedFallback));
    EXPECT_EQ(dataOf(clipboard.items(), std::string(kPlainTextType)), kText);
    EXPECT_EQ(target->text(), "");
}

} // namespace
