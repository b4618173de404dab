// Dictation in the real program: the Dictate hot key, a phrase played into the microphone, the
// hot key again, and the transcript typed into the window the user was in.

#include "e2e/E2eCase.hpp"

#include "support/desktop/DesktopTarget.hpp"

#include <X11/keysym.h>

#include <filesystem>

namespace murla::e2e {
namespace {

using test::DesktopTarget;

class DictationE2eTest : public E2eCase {
protected:
    // Dictate, speak, Dictate again.
    void dictate(bool speak = true) {
        pressHotKey(XK_d);
        ASSERT_TRUE(program_->waitForLineWith({"[lifecycle]", "recording started"}, 20s))
            << program_->standardError();
        if (speak) {
            playIntoMicrophone(speakPhrase(root_.path(), "Hello there, this is a dictation test."));
        }
        pressHotKey(XK_d);
    }

    bool recordingsFolderIsEmpty() const {
        const auto folder = voiceRecordingsFolder();
        return !std::filesystem::exists(folder) || std::filesystem::is_empty(folder);
    }
};

struct TargetCase {
    DesktopTarget::Toolkit toolkit;
    const char* widget;
};

class DictationIntoToolkitWindows : public DictationE2eTest,
                                    public ::testing::WithParamInterface<TargetCase> {};

TEST_P(DictationIntoToolkitWindows, TheTranscriptLandsAtTheCaretAndTheTakeIsDeleted) {
    seedLocalDictation();
    startReady();
    auto target = DesktopTarget::launch(GetParam().toolkit, "Dictation target");
    target->focus(GetParam().widget);

    dictate();

    EXPECT_TRUE(eventually([&] { return target->text(GetParam().widget) == "hello"; }, 60s))
        << "the field reads \"" << target->text(GetParam().widget) << "\"\n"
        << program_->standardError();
    EXPECT_TRUE(eventually([&] { return recordingsFolderIsEmpty(); }, 10s));
}

INSTANTIATE_TEST_SUITE_P(Toolkits, DictationIntoToolkitWindows,
                         ::testing::Values(TargetCase{DesktopTarget::Toolkit::gtk, "view"},
                                           TargetCase{DesktopTarget::Toolkit::qt, "view"}),
                         [](const auto& info) {
                             return info.param.toolkit == DesktopTarget::Toolkit::gtk
                                        ? std::string("GtkTextView")
                                        : std::string("QtTextEdit");
                         });

TEST_F(DictationE2eTest, AFieldWithoutEditableTextGetsTheTranscriptByPaste) {
    seedLocalDictation();
    startReady();
    auto target = DesktopTarget::launch(DesktopTarget::Toolkit::qt, "Paste target");
    target->focus("pasteonly");

    dictate();

    EXPECT_TRUE(eventually([&] { return target->text("pasteonly") == "hello"; }, 60s))
        << "the field reads \"" << target->text("pasteonly") << "\"\n"
        << program_->standardError();
}

TEST_F(DictationE2eTest, NothingIsTypedIntoAPasswordField) {
    seedLocalDictation();
    startReady();
    auto target = DesktopTarget::launch(DesktopTarget::Toolkit::gtk, "Password target");
    target->setText("secret", "password");
    target->focus("password");

    dictate();

    ASSERT_TRUE(program_->waitForLineWith(lifecycleEvent("dictation", ""), 60s))
        << program_->standardError();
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
