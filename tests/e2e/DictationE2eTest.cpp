// Dictation in the real program: the Dictate hot key, a phrase played into the microphone, the
// hot key again, and the transcript typed into the window the user was in.

#include "e2e/E2eCase.hpp"
#include "e2e/UserClipboard.hpp"
#include "e2e/X11Windows.hpp"

#include "core/storage/KeychainVoiceHistoryKeyStore.hpp"
#include "core/storage/VoiceSessionHistoryStore.hpp"
#include "platform/linux/AtspiAccessibility.hpp"
#include "platform/linux/LibsecretSecretStore.hpp"
#include "support/desktop/DesktopEditor.hpp"
#include "support/desktop/DesktopTarget.hpp"
#include "support/desktop/DesktopTestSupport.hpp"

#include <signal.h>
#include <unistd.h>

#include <X11/keysym.h>

#include <filesystem>
#include <ostream>
#include <string>

namespace murla::e2e {
namespace {

using test::DesktopEditor;
using test::DesktopTarget;
using test::eventually;

// The program's own word that the text reached the field and was read back there.
constexpr const char* kInsertedLine = "local_dictation ended outcome=inserted reason=none";

class DictationE2eTest : public E2eCase {
protected:
    // Dictate, speak, Dictate again.
    void dictate(bool speak = true) {
        pressHotKey(XK_d);
        ASSERT_TRUE(program_->waitForLineWith({"[lifecycle]", "stage=recording_started"}, 20s))
            << program_->standardError();
        if (speak) {
            playIntoMicrophone(speakPhrase(root_.path(), "Hello there, this is a dictation test."));
        }
        pressHotKey(XK_d);
    }

    // The program's voice session history, read with the key it keeps in the keyring.
    std::vector<VoiceSessionMetadata> voiceHistory() {
        LibsecretSecretStore secrets;
        KeychainVoiceHistoryKeyStore keys(secrets,
                                          KeychainVoiceHistoryKeyStore::defaultLockFile(paths()));
        VoiceSessionHistoryStore store(VoiceSessionHistoryStore::defaultFile(paths()),
                                       RealFileSystem::shared(),
                                       [&keys] { return keys.loadOrCreateKey(); });
        return store.load();
    }

    bool recordingsFolderIsEmpty() const {
        const auto folder = voiceRecordingsFolder();
        return !std::filesystem::exists(folder) || std::filesystem::is_empty(folder);
    }
};

// A text field of each toolkit the desktop's own applications are written with.
struct Toolkit {
    const char* name;
    DesktopTarget::Toolkit toolkit;
};

void PrintTo(const Toolkit& toolkit, std::ostream* out) {
    *out << toolkit.name;
}

class DictationIntoAToolkitField : public DictationE2eTest,
                                   public ::testing::WithParamInterface<Toolkit> {};

TEST_P(DictationIntoAToolkitField, TheTranscriptLandsAtTheCaretAndTheTakeIsDeleted) {
    seedLocalDictation();
    startReady();
    auto target = DesktopTarget::launch(GetParam().toolkit,
                                        std::string(GetParam().name) + " dictation target");
    target->setText("Note: ", "view");
    target->focus("view");
    target->select(6, 6, "view");

    UserClipboard clipboard;

    dictate();

    EXPECT_TRUE(eventually([&] { return target->text("view") == "Note: hello"; }, 60s))
        << "the field reads \"" << target->text("view") << "\"\n"
        << program_->standardError();
    EXPECT_TRUE(eventually([&] { return recordingsFolderIsEmpty(); }, 10s));
    EXPECT_TRUE(clipboard.isAsTheUserLeftIt()) << describe(clipboard.now());
    EXPECT_TRUE(program_->waitForLineWith({"[lifecycle]", kInsertedLine}, 10s))
        << program_->standardError();
}

INSTANTIATE_TEST_SUITE_P(E2e, DictationIntoAToolkitField,
                         ::testing::Values(Toolkit{"Qt", DesktopTarget::Toolkit::qt},
                                           Toolkit{"GTK", DesktopTarget::Toolkit::gtk}),
                         [](const ::testing::TestParamInfo<Toolkit>& info) {
                             return std::string(info.param.name);
                         });

// The hot key goes down the moment another window became the active one, as when a user clicks
// into a window and dictates at once: the take goes to that window, never to the one just left.
TEST_F(DictationE2eTest, APressRightAfterAnotherWindowBecameActiveDictatesIntoThatWindow) {
    seedLocalDictation();
    startReady();
    auto left = DesktopTarget::launch(DesktopTarget::Toolkit::qt, "Window left");
    left->setText("Left: ", "view");
    left->focus("view");
    left->select(6, 6, "view");
    auto entered = DesktopTarget::launch(DesktopTarget::Toolkit::gtk, "Window entered");
    entered->setText("Note: ", "view");
    entered->focus("view");
    entered->select(6, 6, "view");
    left->focus("view");
    ASSERT_TRUE(eventually([&] { return activeWindowPid() == left->pid(); }, 10s));

    entered->focus("view");
    ASSERT_TRUE(eventually([&] { return activeWindowPid() == entered->pid(); }, 10s));
    dictate();

    EXPECT_TRUE(eventually([&] { return entered->text("view") == "Note: hello"; }, 60s))
        << "the entered window reads \"" << entered->text("view") << "\"\n"
        << program_->standardError();
    EXPECT_EQ(left->text("view"), "Left: ");
    EXPECT_TRUE(program_->waitForLineWith({"[lifecycle]", kInsertedLine}, 10s))
        << program_->standardError();
}

TEST_F(DictationE2eTest, TheTranscriptLandsAtTheCaretOfARealEditor) {
    ASSERT_EQ(::access(DesktopEditor::kPath, X_OK), 0) << "mousepad missing: run scripts/bootstrap";
    seedLocalDictation();
    startReady();
    const auto file = root_.path() / "editor" / "note.txt";
    test::writeFileForTest(file, " world");
    DesktopEditor editor(file);
    // The editor opens the file with the caret at its start.
    AtspiAccessibility accessibility([]() -> std::optional<pid_t> { return std::nullopt; });
    std::optional<AccessibleElement> document;
    ASSERT_TRUE(eventually(
        [&] {
            document = accessibility.focusedElement(editor.pid());
            return document && accessibility.stringAttribute(*document, ax::value) == " world" &&
                   accessibility.selectedRange(*document) == UTF16TextRange(0, 0);
        },
        30s));
    UserClipboard clipboard;

    dictate();

    std::optional<std::string> text;
    EXPECT_TRUE(eventually(
        [&] {
            text = accessibility.stringAttribute(*document, ax::value);
            return text == "hello world";
        },
        60s))
        << "the document reads \"" << text.value_or("<unreadable>") << "\"\n"
        << program_->standardError();
    EXPECT_TRUE(eventually([&] { return recordingsFolderIsEmpty(); }, 10s));
    EXPECT_TRUE(clipboard.isAsTheUserLeftIt()) << describe(clipboard.now());
    EXPECT_TRUE(program_->waitForLineWith({"[lifecycle]", kInsertedLine}, 10s))
        << program_->standardError();
}

TEST_F(DictationE2eTest, AWindowKilledMidDictationGetsNothingElsewhereAndTheResultIsKept) {
    seedLocalDictation();
    preferences().set("murla.voiceHistory.enabled", true);
    startReady();
    auto other = DesktopTarget::launch(DesktopTarget::Toolkit::gtk, "Window left behind");
    other->setText("untouched", "view");
    auto target = DesktopTarget::launch(DesktopTarget::Toolkit::gtk, "Window killed");
    target->setText("Note: ", "view");
    target->focus("view");
    target->select(6, 6, "view");

    pressHotKey(XK_d);
    ASSERT_TRUE(program_->waitForLineWith({"[lifecycle]", "stage=recording_started"}, 20s))
        << program_->standardError();
    playIntoMicrophone(speakPhrase(root_.path(), "Hello there, this is a dictation test."));
    // The window the dictation started in goes away; the user is back in the other one.
    ASSERT_EQ(::kill(target->pid(), SIGKILL), 0);
    other->focus("view");
    other->select(9, 9, "view");
    pressHotKey(XK_d);

    ASSERT_TRUE(program_->waitForLineWith({"[lifecycle]", "stage=inserting"}, 60s))
        << program_->standardError();
    // Kept for Paste and Copy, and the log says so.
    EXPECT_TRUE(program_->waitForLineWith(
        {"[lifecycle]", "local_dictation ended outcome=held_for_paste"}, 30s))
        << program_->standardError();
    // The finished dictation waits in Murla's history instead of going anywhere.
    std::vector<VoiceSessionMetadata> history;
    ASSERT_TRUE(eventually(
        [&] {
            history = voiceHistory();
            return history.size() == 1 &&
                   history.front().durableStage == DurableDictationStage::ready;
        },
        30s))
        << program_->standardError();
    // Once the program has quit nothing can arrive late.
    stopCleanly();
    EXPECT_EQ(other->text("view"), "untouched");
    history = voiceHistory();
    ASSERT_EQ(history.size(), 1u);
    EXPECT_EQ(history.front().durableStage, DurableDictationStage::ready);
    EXPECT_TRUE(recordingsFolderIsEmpty());
}

TEST_F(DictationE2eTest,
       AFieldWithoutEditableTextGetsTheTranscriptByPasteAndTheClipboardComesBack) {
    seedLocalDictation();
    startReady();
    auto target = DesktopTarget::launch(DesktopTarget::Toolkit::qt, "Paste target");
    target->focus("pasteonly");
    UserClipboard clipboard;
    ASSERT_TRUE(clipboard.offersTheImage()) << describe(clipboard.original());

    dictate();

    ASSERT_TRUE(eventually([&] { return target->text("pasteonly") == "hello"; }, 60s))
        << "the field reads \"" << target->text("pasteonly") << "\"\n"
        << program_->standardError();
    // Given back once the paste's restore delay has passed, every type as it was.
    EXPECT_TRUE(eventually([&] { return clipboard.isAsTheUserLeftIt(); }, 30s))
        << "before: " << describe(clipboard.original()) << "\nnow: " << describe(clipboard.now());
    EXPECT_TRUE(eventually([&] { return recordingsFolderIsEmpty(); }, 10s));
}

TEST_F(DictationE2eTest, NothingIsTypedIntoAPasswordField) {
    seedLocalDictation();
    startReady();
    auto target = DesktopTarget::launch(DesktopTarget::Toolkit::gtk, "Password target");
    target->setText("secret", "password");
    target->focus("password");

    dictate();

    // The take is gone once the dictation has been processed.
    ASSERT_TRUE(program_->waitForLineWith({"[lifecycle]", "stage=recording_stopped"}, 30s))
        << program_->standardError();
    EXPECT_TRUE(eventually([&] { return recordingsFolderIsEmpty(); }, 60s));
    EXPECT_EQ(target->text("password"), "secret");
}

TEST_F(DictationE2eTest, SilenceInsertsNothing) {
    seedLocalDictation();
    startReady();
    auto target = DesktopTarget::launch(DesktopTarget::Toolkit::gtk, "Silent target");
    target->focus("view");

    dictate(/*speak=*/false);

    ASSERT_TRUE(program_->waitForLineWith({"[lifecycle]", "stage=no_usable_audio"}, 60s))
        << program_->standardError();
    EXPECT_EQ(target->text("view"), "");
    EXPECT_TRUE(eventually([&] { return recordingsFolderIsEmpty(); }, 10s));
}

} // namespace
} // namespace murla::e2e
