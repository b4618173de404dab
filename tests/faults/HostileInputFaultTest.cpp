// The real program given input meant to break it: an API answer nested far past what any reader
// takes, and a link where its recordings folder should be. It stays up, says what happened, and
// touches nothing outside its own files.

#include "e2e/E2eCase.hpp"
#include "e2e/X11Windows.hpp"

#include "support/desktop/DesktopTarget.hpp"
#include "support/desktop/DesktopTestSupport.hpp"

#include <X11/keysym.h>

#include <filesystem>
#include <string>
#include <vector>

namespace murla::e2e {
namespace {

namespace fs = std::filesystem;

using test::DesktopTarget;
using test::eventually;

using HostileInputFaultTest = E2eCase;

// A Fix whose answer holds 200,000 arrays one inside the other where the revised text should be
// (400 KB, with the usual members after it): the Fix fails, and the program goes on.
TEST_F(HostileInputFaultTest, ADeeplyNestedRewriteAnswerFailsTheFixAndTheProgramGoesOn) {
    constexpr std::size_t kLevels = 200'000;
    rewriteAnswer_ = "{\"text\": " + std::string(kLevels, '[') + std::string(kLevels, ']') +
                     ", \"provider\": \"e2e\", \"model\": \"fixed\", \"usage\": {\"input_tokens\": "
                     "1, \"output_tokens\": 1}}";
    seedCloudWritingActions();
    MurlaProcess& program = startReady();
    auto target = DesktopTarget::launch(DesktopTarget::Toolkit::qt, "Deep answer target");
    const std::string original = "teh cat sat on teh mat";
    target->setText(original, "view");
    target->focus("view");
    target->select(0, static_cast<int>(original.size()), "view");

    pressHotKey(XK_e);
    ASSERT_TRUE(eventually([&] { return !requestsTo("/v1/rewrite").empty(); }, 30s))
        << program.standardError();
    EXPECT_TRUE(program.waitForLineWith(
        {"[lifecycle]", "category=rewrite", "outcome=failed", "reason=decoding_failed"}, 30s))
        << program.standardError();
    ASSERT_TRUE(program.running()) << program.standardError();
    EXPECT_EQ(target->text("view"), original);

    // The next Fix, answered as usual, is shown for review.
    rewriteAnswer_.clear();
    target->focus("view");
    target->select(0, static_cast<int>(original.size()), "view");
    pressHotKey(XK_e);
    EXPECT_TRUE(eventually([&] { return requestsTo("/v1/rewrite").size() == 2; }, 30s))
        << program.standardError();
    EXPECT_TRUE(eventually([&] { return hasMappedWindow(program.pid()); }, 30s))
        << "no review panel; the program said:\n"
        << program.standardError();
    stopCleanly();
}

// A link where the recordings folder should be: the launch clean-up does not enter it, says so,
// and every file where it points stays as it was.
TEST_F(HostileInputFaultTest, ALinkInPlaceOfTheRecordingsFolderIsNeverEntered) {
    seedLocalDictation();
    const fs::path elsewhere = root_.path() / "someone-elses-files";
    fs::create_directories(elsewhere / "inner");
    const std::vector<std::string> theirs = {"murla_recording_old.wav", "notes.txt", ".hidden",
                                             "inner/deep.txt"};
    for (const std::string& name : theirs) {
        test::writeFileForTest(elsewhere / name, "theirs: " + name);
    }
    fs::create_directories(voiceRecordingsFolder().parent_path());
    fs::create_directory_symlink(elsewhere, voiceRecordingsFolder());

    MurlaProcess& program = startReady();
    EXPECT_TRUE(program.waitForLineWith(
        {"[lifecycle]", "recordings clean-up skipped", "symbolic link"}, 10s))
        << program.standardError();
    stopCleanly();

    for (const std::string& name : theirs) {
        SCOPED_TRACE(name);
        ASSERT_TRUE(fs::exists(elsewhere / name));
        EXPECT_EQ(test::readFileForTest(elsewhere / name), "theirs: " + name);
    }
    EXPECT_TRUE(fs::is_symlink(voiceRecordingsFolder()));
}

} // namespace
} // namespace murla::e2e
