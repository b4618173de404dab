// A writing action driven through the state object against real windows: the hot key captures
// the selection of a Qt text edit and a GTK text view through the accessibility backend, the local
// route revises it, the preview is accepted and the verified apply writes the revision back into
// the window. The local model is scripted (an answer per input) so the revision is known; the
// capture, the preview, the apply and its verification are the program's own over the real
// backends.

// gtest comes before the X11 headers, whose macros (None, Bool) break it.
#include <gtest/gtest.h>

#include "app/delivery/PasteController.hpp"
#include "app/state/StateFixture.hpp"
#include "platform/linux/AtspiAccessibility.hpp"
#include "platform/linux/X11Clipboard.hpp"
#include "platform/linux/X11KeySynth.hpp"
#include "platform/linux/X11Workspace.hpp"

#include "support/TempDir.hpp"
#include "support/desktop/DesktopTarget.hpp"
#include "support/desktop/DesktopTestSupport.hpp"
#include "support/state/StandInTextModel.hpp"

#include <map>

using namespace murla;
using namespace murla::test;
using namespace std::chrono_literals;

namespace {

// Answers each text from its table; a text it does not know comes back as it was.
class ScriptedRewriter final : public test::StandInTextModel {
public:
    std::map<std::string, std::string> answers;
    std::vector<std::string> inputs;

    Task<LocalTextModelRewriteResult> rewrite(std::string text, WritingActionRequest,
                                              LocalModelRecord model, std::filesystem::path,
                                              std::optional<StyleProfileDocument>,
                                              std::optional<PersonalDictionaryDocument>) override {
        inputs.push_back(text);
        const auto found = answers.find(text);
        co_return LocalTextModelRewriteResult{found == answers.end() ? text : found->second,
                                              model.id.str()};
    }
};

LocalModelRecord rewriteModel() {
    return LocalModelRecord(Text("scripted-rewrite"), "test-family", "rewrite", "v1",
                            std::string(64, 'a'), 1000, std::nullopt,
                            "rewrite/scripted-rewrite-v1.gguf", Timestamp{});
}

class WritingActionDesktopTest : public ::testing::Test {
protected:
    void SetUp() override {
        requireTestDesktop();
        const Bytes key(32, 7);
        auto collaborators = StateCollaborators::over(
            StatePorts{
                .mainThread = main,
                .blockingExecutor = blocking,
                .clock = clock,
                .standardDefaults = standardDefaults,
                .personalDictionaryDefaults = personalDictionaryDefaults,
                .styleOverrideDefaults = styleOverrideDefaults,
                .accountSettingsDefaults = accountSettingsDefaults,
                .paths = paths,
                .httpTransport = std::make_shared<FakeHttpTransport>(),
                .accessibility = accessibility,
                .workspace = workspace,
                .processRunner = processRunner,
                .diagnosticSink = diagnostics,
            },
            [key] { return key; }, std::make_shared<InMemoryCloudAuthSessionStore>(),
            std::make_shared<FakeDictationRecorder>());
        collaborators.localTextModelRewriter = rewriter;
        collaborators.jitterSeed = 42;
        state = MurlaAppState::make(std::move(collaborators));
        test::Internals::localModelStore(*state).saveManifest(
            LocalModelManifest{1, {rewriteModel()}});
        state->defaultModelExecutionPolicy.set(ModelExecutionPolicy::local);
        state->services.installPasteSenders(paste);
        ASSERT_TRUE(pump([&] { return state->hasAccessibilityPermission.value(); }));
    }

    // The state object and the work it leaves go while the ports and the executors still exist.
    void TearDown() override {
        state.reset();
        pump([] { return false; }, 200ms);
    }

    // Runs the main thread's work, its timers on the wall clock, until `done` holds.
    bool pump(const std::function<bool()>& done, std::chrono::milliseconds timeout = 20s) {
        return pumpInRealTime(main, done, timeout);
    }

    // Brings `widget` of `target` to the front with all of `text` selected, as the user would
    // before pressing the hot key.
    void selectAll(DesktopTarget& target, const std::string& widget, const std::string& text,
                   int length) {
        target.setText(text, widget);
        target.focus(widget);
        target.select(0, length, widget);
        ASSERT_TRUE(pump([&] {
            const auto front = workspace.frontmostApplication();
            const auto focused = accessibility.systemFocusedElement();
            return front && front->pid == target.pid() && focused &&
                   accessibility.processId(*focused) == target.pid() &&
                   (widget == "password" ||
                    accessibility.stringAttribute(*focused, "AXSelectedText") == text);
        }));
    }

    int activityCount(std::string_view prefix) const {
        int count = 0;
        for (const auto& event : state->telemetryEvents.value()) {
            count += event.kind.starts_with(prefix) ? 1 : 0;
        }
        return count;
    }

    TempDir dir;
    AppPaths paths = AppPaths::underRoot(dir.path());
    ManualClock clock;
    ManualExecutor main{&clock};
    InMemoryPreferences standardDefaults;
    InMemoryPreferences personalDictionaryDefaults;
    InMemoryPreferences styleOverrideDefaults;
    InMemoryPreferences accountSettingsDefaults;
    X11Workspace workspace{main};
    AtspiAccessibility accessibility{[this]() -> std::optional<pid_t> {
        auto front = workspace.frontmostApplication();
        return front ? std::optional<pid_t>(front->pid) : std::nullopt;
    }};
    X11Clipboard clipboard;
    X11KeySynth keys;
    UnusedProcessRunner processRunner;
    CapturingDiagnosticSink diagnostics;
    std::shared_ptr<ScriptedRewriter> rewriter = std::make_shared<ScriptedRewriter>();
    // Declared after the ports it calls, so it is drained and joined before they go.
    ThreadPool blocking{2};
    PasteController paste{{accessibility, workspace, clipboard, keys}, main, blocking};
    std::shared_ptr<MurlaAppState> state;
};

TEST_F(WritingActionDesktopTest, AFixIsPreviewedAcceptedAndWrittenIntoQtAndGtkTextFields) {
    const std::string original = "Their going home tomorow.";
    const std::string revised = "They're going home tomorrow.";
    rewriter->answers[original] = revised;
    int accepted = 0;
    for (const auto toolkit : {DesktopTarget::Toolkit::qt, DesktopTarget::Toolkit::gtk}) {
        SCOPED_TRACE(toolkit == DesktopTarget::Toolkit::gtk ? "gtk text view" : "qt text edit");
        auto target = DesktopTarget::launch(toolkit, "Fix target");
        selectAll(*target, "view", original, static_cast<int>(original.size()));

        state->startWritingActionFromHotKey(WritingActionKind::edit);
        ASSERT_TRUE(pump([&] { return state->loopState.value() == EditLoopState::preview(); }))
            << "status: " << state->statusMessage.value();
        EXPECT_EQ(rewriter->inputs.back(), original);
        EXPECT_EQ(state->proposedText.value(), revised);
        // The window still holds the original until the user accepts.
        EXPECT_EQ(target->text("view"), original);

        state->applyPreview();
        ASSERT_TRUE(pump([&] { return state->loopState.value() == EditLoopState::idle(); }))
            << "status: " << state->statusMessage.value();
        EXPECT_TRUE(eventually([&] { return target->text("view") == revised; }))
            << target->text("view");
        // Written through the accessibility value and read back, not merely pasted blind.
        ++accepted;
        EXPECT_EQ(activityCount("selection.apply.accessibility_value_write_confirmed"), accepted);
        EXPECT_EQ(activityCount("selection.apply.failed"), 0);
        // The next capture waits out the pause after an apply.
        pump([] { return false; }, 1s);
    }
}

TEST_F(WritingActionDesktopTest, APasswordFieldIsNeverSentToTheModel) {
    auto target = DesktopTarget::launch(DesktopTarget::Toolkit::gtk, "Password target");
    selectAll(*target, "password", "hunter2", 7);

    state->startWritingActionFromHotKey(WritingActionKind::edit);
    ASSERT_TRUE(pump([&] {
        const auto loop = state->loopState.value();
        return loop != EditLoopState::idle() && loop != EditLoopState::captured() &&
               loop != EditLoopState::rewriting();
    })) << "status: "
        << state->statusMessage.value();
    EXPECT_EQ(state->loopState.value(),
              EditLoopState::error("Murla does not read selected text from secure fields."));
    EXPECT_TRUE(rewriter->inputs.empty());
    EXPECT_EQ(target->text("password"), "hunter2");
}

} // namespace
