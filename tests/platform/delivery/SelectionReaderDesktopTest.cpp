// Reading the selection of real GTK and Qt windows and of a real editor, and writing a result
// back over it, through the accessibility and workspace backends.

// gtest comes before the X11 headers, whose macros (None, Bool) break it.
#include <gtest/gtest.h>

#include "app/delivery/SelectionReader.hpp"
#include "platform/linux/AtspiAccessibility.hpp"
#include "platform/linux/X11Workspace.hpp"

#include "support/TempDir.hpp"
#include "support/desktop/DesktopEditor.hpp"
#include "support/desktop/DesktopTarget.hpp"
#include "support/desktop/DesktopTestSupport.hpp"

#include <unistd.h>

using namespace murla;
using namespace murla::test;

namespace {

const std::string kText = "naïve 😀 text";
const std::string kReplacement = "𝄞 tune 🎉";
const std::string kReplaced = "naïve 😀 𝄞 tune 🎉";

class SelectionReaderDesktopTest : public ::testing::Test {
protected:
    void SetUp() override { requireTestDesktop(); }

    // The frontmost application once `pid` owns the active window and its focused element shows
    // `selected` as its selection.
    std::optional<RunningApplication> waitForSelection(pid_t pid, const std::string& selected) {
        std::optional<RunningApplication> front;
        pumpUntil(main, [&] {
            front = workspace.frontmostApplication();
            const auto focused = accessibility.systemFocusedElement();
            return front && front->pid == pid && focused &&
                   accessibility.stringAttribute(*focused, ax::selectedText) == selected;
        });
        return front;
    }

    SelectionReader::CapturedSelection read(const std::optional<RunningApplication>& front) {
        return SelectionReader::readSelection({accessibility}, front,
                                              SelectionCaptureOptions::plainTextOnly());
    }

    DeliveryPorts ports() { return {accessibility, workspace}; }

    ManualExecutor main;
    X11Workspace workspace{main};
    AtspiAccessibility accessibility{[this]() -> std::optional<pid_t> {
        auto front = workspace.frontmostApplication();
        return front ? std::optional<pid_t>(front->pid) : std::nullopt;
    }};
};

TEST_F(SelectionReaderDesktopTest, EveryToolkitGivesOneUtf16RangeAndTakesANonBmpReplacement) {
    struct Case {
        DesktopTarget::Toolkit toolkit;
        const char* widget;
        const char* category;
    };
    for (const auto& c : {Case{DesktopTarget::Toolkit::gtk, "entry", "text_field"},
                          Case{DesktopTarget::Toolkit::gtk, "view", "document_body"},
                          Case{DesktopTarget::Toolkit::qt, "entry", "text_field"},
                          Case{DesktopTarget::Toolkit::qt, "view", "document_body"}}) {
        const bool gtk = c.toolkit == DesktopTarget::Toolkit::gtk;
        SCOPED_TRACE(std::string(gtk ? "gtk " : "qt ") + c.widget);
        auto target = DesktopTarget::launch(c.toolkit, "Selection reader");
        target->setText(kText, c.widget);
        target->focus(c.widget);
        // "text", after the emoji: code points 8..12 in GTK, UTF-16 units 9..13 in Qt.
        target->select(gtk ? 8 : 9, gtk ? 12 : 13, c.widget);
        const auto front = waitForSelection(target->pid(), "text");
        ASSERT_TRUE(front && front->pid == target->pid()) << "the target is not in front";

        const auto captured = read(front);
        EXPECT_EQ(captured.text, "text");
        ASSERT_TRUE(captured.applyContext);
        EXPECT_EQ(captured.applyContext->selectedRange, UTF16TextRange(9, 4));
        EXPECT_EQ(captured.applyContext->targetProcessID, target->pid());
        EXPECT_EQ(captured.integrationSupportLevel, IntegrationSupportLevel::plainText);
        EXPECT_EQ(captured.integrationTarget.process.processID, target->pid());
        EXPECT_EQ(captured.integrationTarget.surface.surfaceCategory, Text(c.category));
        EXPECT_EQ(captured.integrationCapability.settableAttributes,
                  TextSet{Text(ax::selectedText)});
        EXPECT_TRUE(captured.applyContext->verifyRestoredSelection(ports(), front));

        const auto attempt =
            captured.applyContext->replaceSelectionByEditingValue(ports(), kReplacement);
        EXPECT_EQ(attempt.kind, SelectionApplyContext::ReplacementAttempt::Kind::replaced);
        EXPECT_EQ(target->text(c.widget), kReplaced);
        EXPECT_EQ(accessibility.selectedRange(captured.applyContext->focusedElement),
                  UTF16TextRange(19, 0));
    }
}

TEST_F(SelectionReaderDesktopTest, AMovedSelectionIsRestoredAndReplacedThroughTheFullCheck) {
    auto target = DesktopTarget::launch(DesktopTarget::Toolkit::gtk, "Selection restore");
    target->setText(kText, "view");
    target->focus("view");
    target->select(8, 12, "view");
    const auto front = waitForSelection(target->pid(), "text");
    ASSERT_TRUE(front);
    const auto context = *read(front).applyContext;

    target->select(0, 5, "view");
    ASSERT_TRUE(eventually([&] { return !context.verifyRestoredSelection(ports(), front); }));
    EXPECT_EQ(context.resolvedForApply(ports(), front).kind,
              SelectionApplyContext::Resolution::Kind::needsRestore);
    ASSERT_TRUE(context.restoreSelection(ports(), context.focusedElement));
    ASSERT_TRUE(eventually([&] { return context.verifyRestoredSelection(ports(), front); }));
    EXPECT_EQ(context.replaceSelection(ports(), kReplacement, front).kind,
              SelectionApplyContext::ReplacementAttempt::Kind::replaced);
    EXPECT_EQ(target->text("view"), kReplaced);
}

TEST_F(SelectionReaderDesktopTest, PasswordFieldsAreRefusedWithTheGuardsMessage) {
    for (const auto toolkit : {DesktopTarget::Toolkit::gtk, DesktopTarget::Toolkit::qt}) {
        SCOPED_TRACE(toolkit == DesktopTarget::Toolkit::gtk ? "gtk" : "qt");
        auto target = DesktopTarget::launch(toolkit, "Selection password");
        target->setText("hunter2 secret", "password");
        target->focus("password");
        target->select(0, 7, "password");
        ASSERT_TRUE(pumpUntil(main, [&] {
            const auto focused = accessibility.systemFocusedElement();
            return focused &&
                   accessibility.stringAttribute(*focused, ax::subrole) == "AXSecureTextField";
        }));
        try {
            read(workspace.frontmostApplication());
            ADD_FAILURE() << "a password field's selection was read";
        } catch (const SensitiveContentError& error) {
            EXPECT_EQ(error.userMessage(), "Murla does not read selected text from secure fields.");
        }
    }
}

TEST_F(SelectionReaderDesktopTest, APasswordManagersSelectionIsRefused) {
    auto target = DesktopTarget::launch(DesktopTarget::Toolkit::gtk, "Selection blocked");
    target->setText(kText);
    target->focus();
    target->select(8, 12);
    auto front = waitForSelection(target->pid(), "text");
    ASSERT_TRUE(front);
    front->applicationId = "com.Bitwarden.desktop";
    front->name = "  ";
    try {
        read(front);
        ADD_FAILURE() << "a password manager's selection was read";
    } catch (const SensitiveContentError& error) {
        EXPECT_EQ(error.userMessage(), "Bitwarden is blocked for privacy.");
    }
}

TEST_F(SelectionReaderDesktopTest, ARealEditorsSelectionIsReadAndReplaced) {
    ASSERT_EQ(::access(DesktopEditor::kPath, X_OK), 0) << "mousepad missing: run scripts/bootstrap";
    TempDir dir;
    writeFileForTest(dir / "note.txt", kText);
    DesktopEditor editor(dir / "note.txt");
    ASSERT_GT(editor.pid(), 0);
    std::optional<AccessibleElement> document;
    ASSERT_TRUE(eventually(
        [&] {
            document = accessibility.focusedElement(editor.pid());
            return document && accessibility.stringAttribute(*document, ax::value) == kText;
        },
        std::chrono::seconds(20)))
        << "the editor did not show the file's text";
    // The user selects "text".
    ASSERT_TRUE(accessibility.setSelectedRange(*document, UTF16TextRange(9, 4)));
    const auto front = waitForSelection(editor.pid(), "text");
    ASSERT_TRUE(front && front->pid == editor.pid());

    const auto captured = read(front);
    ASSERT_TRUE(captured.applyContext);
    EXPECT_EQ(captured.applyContext->selectedRange, UTF16TextRange(9, 4));
    EXPECT_EQ(captured.integrationTarget.surface.surfaceCategory, Text("document_body"));
    EXPECT_EQ(captured.applyContext->replaceSelection(ports(), kReplacement, front).kind,
              SelectionApplyContext::ReplacementAttempt::Kind::replaced);
    EXPECT_EQ(accessibility.stringAttribute(*document, ax::value), kReplaced);
}

} // namespace
