// A dictation's text inserted where it started in real windows: the caret captured in a GTK text
// view and in a real editor, the verified paste confirming the insertion, and every change that
// must hold the text back (moved caret, another document, another window, an empty text).

// gtest comes before the X11 headers, whose macros (None, Bool) break it.
#include <gtest/gtest.h>

#include "app/delivery/DictationInsertionTarget.hpp"
#include "base/async/TaskHandle.hpp"
#include "platform/linux/AtspiAccessibility.hpp"
#include "platform/linux/X11Clipboard.hpp"
#include "platform/linux/X11KeySynth.hpp"
#include "platform/linux/X11Workspace.hpp"

#include "support/TempDir.hpp"
#include "support/desktop/DesktopEditor.hpp"
#include "support/desktop/DesktopTarget.hpp"
#include "support/desktop/DesktopTestSupport.hpp"

#include <unistd.h>

using namespace murla;
using namespace murla::test;
using namespace std::chrono_literals;

namespace {

const std::string kText = "naïve 😀 ✓";

class DictationInsertionDesktopTest : public ::testing::Test {
protected:
    void SetUp() override { requireTestDesktop(); }

    // Runs the main thread's work on the wall clock until `done` holds.
    bool pump(const std::function<bool()>& done, std::chrono::milliseconds timeout = 15s) {
        return pumpInRealTime(main, done, timeout);
    }

    // The application in front once it is `pid` with one of its elements focused.
    std::optional<RunningApplication> frontApplication(pid_t pid) {
        std::optional<RunningApplication> front;
        pump([&] {
            front = workspace.frontmostApplication();
            const auto focused = accessibility.systemFocusedElement();
            return front && front->pid == pid && focused &&
                   accessibility.processId(*focused) == pid;
        });
        return front;
    }

    // The target of the focused field once its caret reads `caret`.
    std::optional<DictationInsertionTarget> captureAt(const std::optional<RunningApplication>& app,
                                                      std::int64_t caret) {
        std::optional<DictationInsertionTarget> target;
        eventually([&] {
            target = DictationInsertionTarget::capture({accessibility, workspace}, app);
            return target && target->identity.selectedRange == DictationTextRange{caret, 0};
        });
        return target;
    }

    std::optional<DictationInsertionOutcome> insert(const DictationInsertionTarget& target,
                                                    std::string text) {
        auto handle = spawn(main, target.insert(std::move(text), context));
        if (!pump([&] { return handle.isDone(); })) {
            return std::nullopt;
        }
        return handle.result();
    }

    ManualExecutor main;
    X11Workspace workspace{main};
    AtspiAccessibility accessibility{[this]() -> std::optional<pid_t> {
        auto front = workspace.frontmostApplication();
        return front ? std::optional<pid_t>(front->pid) : std::nullopt;
    }};
    X11Clipboard clipboard;
    X11KeySynth keys;
    PasteController controller{{accessibility, workspace, clipboard, keys}, main, blocking};
    std::shared_ptr<const DictationInsertionContext> context =
        std::make_shared<const DictationInsertionContext>(DictationInsertionContext{
            .accessibility = accessibility,
            .workspace = workspace,
            .blocking = blocking,
            .paste = [this](PasteRequest request) { return controller.paste(std::move(request)); },
            .launcherWindowIsKey = nullptr,
            .hideLauncherWindow = nullptr,
        });
    // Declared last, so it is drained and joined first: its work uses everything above.
    ThreadPool blocking{2};
};

TEST_F(DictationInsertionDesktopTest, TextGoesToTheCaretOfAGtkTextViewAndOfARealEditor) {
    auto gtk = DesktopTarget::launch(DesktopTarget::Toolkit::gtk, "Dictation target");
    gtk->setText("hello ", "view");
    gtk->focus("view");
    gtk->select(6, 6, "view");
    const auto app = frontApplication(gtk->pid());
    ASSERT_TRUE(app);
    const auto target = captureAt(app, 6);
    ASSERT_TRUE(target);
    EXPECT_EQ(target->originalText, "");
    EXPECT_EQ(insert(*target, kText), DictationInsertionOutcome::confirmed());
    EXPECT_TRUE(eventually([&] { return gtk->text("view") == "hello " + kText; }));

    ASSERT_EQ(::access(DesktopEditor::kPath, X_OK), 0) << "mousepad missing: run scripts/bootstrap";
    TempDir dir;
    writeFileForTest(dir / "note.txt", "start ");
    DesktopEditor editor(dir / "note.txt");
    std::optional<AccessibleElement> document;
    ASSERT_TRUE(eventually(
        [&] {
            document = accessibility.focusedElement(editor.pid());
            return document && accessibility.stringAttribute(*document, ax::value) == "start ";
        },
        20s));
    ASSERT_TRUE(accessibility.setSelectedRange(*document, UTF16TextRange(6, 0)));
    const auto editorApp = frontApplication(editor.pid());
    ASSERT_TRUE(editorApp);
    const auto editorTarget = captureAt(editorApp, 6);
    ASSERT_TRUE(editorTarget);
    EXPECT_EQ(insert(*editorTarget, kText), DictationInsertionOutcome::confirmed());
    EXPECT_TRUE(eventually(
        [&] { return accessibility.stringAttribute(*document, ax::value) == "start " + kText; }));
}

TEST_F(DictationInsertionDesktopTest, AChangedCaretDocumentOrWindowHoldsTheTextBack) {
    auto gtk = DesktopTarget::launch(DesktopTarget::Toolkit::gtk, "Dictation checks");
    gtk->setText("hello world", "view");
    gtk->focus("view");
    gtk->select(5, 5, "view");
    const auto app = frontApplication(gtk->pid());
    ASSERT_TRUE(app);
    auto target = captureAt(app, 5);
    ASSERT_TRUE(target);

    // An empty text leaves the field and the clipboard alone.
    const std::int64_t clipboardBefore = clipboard.changeCount();
    EXPECT_EQ(insert(*target, ""),
              DictationInsertionOutcome::deferred(DictationDeferReason::fieldChanged));
    EXPECT_EQ(clipboard.changeCount(), clipboardBefore);

    gtk->select(2, 2, "view");
    EXPECT_EQ(insert(*target, kText),
              DictationInsertionOutcome::deferred(DictationDeferReason::caretChanged));
    gtk->select(5, 5, "view");

    gtk->request({{"cmd", "title"}, {"text", "Dictation checks (edited)"}});
    EXPECT_EQ(insert(*target, kText),
              DictationInsertionOutcome::deferred(DictationDeferReason::documentChanged));
    gtk->request({{"cmd", "title"}, {"text", "Dictation checks"}});

    auto other = DesktopTarget::launch(DesktopTarget::Toolkit::gtk, "Somewhere else");
    other->focus("entry");
    ASSERT_TRUE(frontApplication(other->pid()));
    EXPECT_EQ(insert(*target, kText),
              DictationInsertionOutcome::deferred(DictationDeferReason::focusChanged));
    EXPECT_EQ(gtk->text("view"), "hello world");
}

} // namespace
