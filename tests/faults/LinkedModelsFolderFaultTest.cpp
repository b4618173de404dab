// The real program on a models folder moved to another disk and linked back, as people do with a
// large folder, beside files of another program: the models load through the link, nothing there
// is deleted, and one line says why nothing was cleaned up.

#include "e2e/E2eCase.hpp"

#include "core/models/LocalModelStore.hpp"
#include "support/TempDir.hpp"
#include "support/desktop/DesktopTarget.hpp"
#include "support/desktop/DesktopTestSupport.hpp"

#include <X11/keysym.h>

#include <filesystem>
#include <string>
#include <vector>

namespace murla::e2e {
namespace {

namespace fs = std::filesystem;

class LinkedModelsFolderFaultTest : public E2eCase {};

TEST_F(LinkedModelsFolderFaultTest, ALinkedModelsFolderLoadsItsModelsAndLosesNoFile) {
    seedLocalDictation();
    const fs::path models = LocalModelStore::defaultModelsDirectory(paths());
    const fs::path disk = root_.path() / "other-disk" / "models";
    fs::create_directories(disk.parent_path());
    fs::rename(models, disk);
    fs::create_directory_symlink(disk, models);
    // Neither is named by the manifest: a model of another program, and a file where partial
    // downloads go.
    const std::vector<fs::path> others{disk / "transcribe" / "other-program.bin",
                                       disk / ".downloads" / "other-program.part"};
    for (const fs::path& file : others) {
        test::writeFileForTest(file, "not Murla's");
    }

    MurlaProcess& program = startReady();
    ASSERT_TRUE(program.running()) << program.standardError();
    EXPECT_TRUE(program.waitForLineWith(
        {"[lifecycle]", "models clean-up skipped: the models folder is a symbolic link"}, 5s))
        << program.standardError();

    // The model installed before the move still transcribes.
    const auto ended = dictateSpokenPhrase(program);
    ASSERT_TRUE(ended);
    EXPECT_EQ(ended->find("outcome=failed"), std::string::npos) << program.standardError();
    stopCleanly();

    for (const fs::path& file : others) {
        EXPECT_TRUE(fs::is_regular_file(file)) << file << " was deleted";
    }
    EXPECT_TRUE(fs::is_symlink(models));
    int mentions = 0;
    for (const std::string& line : program.lines()) {
        mentions += line.find("models clean-up skipped") != std::string::npos ? 1 : 0;
    }
    EXPECT_EQ(mentions, 1) << program.standardError();
}

// The speech models' folder alone moved to another disk and linked back: a dictation transcribes
// through the link and lands in the field; a model file there that links out of both folders is
// still refused.
TEST_F(LinkedModelsFolderFaultTest, ALinkedSpeechModelsFolderDictatesAndALinkOutOfItIsRefused) {
    seedLocalDictation();
    const fs::path role = LocalModelStore::defaultModelsDirectory(paths()) / "transcribe";
    const fs::path disk = root_.path() / "other-disk" / "transcribe";
    fs::create_directories(disk.parent_path());
    fs::rename(role, disk);
    fs::create_directory_symlink(disk, role);

    MurlaProcess& program = startReady();
    ASSERT_TRUE(program.running()) << program.standardError();
    auto target = test::DesktopTarget::launch(test::DesktopTarget::Toolkit::qt, "Linked target");
    target->setText("Note: ", "view");
    target->focus("view");
    target->select(6, 6, "view");
    const auto ended = dictateSpokenPhrase(program);
    ASSERT_TRUE(ended);
    EXPECT_NE(ended->find("outcome=inserted"), std::string::npos) << *ended;
    EXPECT_TRUE(test::eventually([&] { return target->text("view") == "Note: hello"; }, 10s))
        << "the field reads \"" << target->text("view") << "\"";
    stopCleanly();

    // The model file made a link to a copy outside both the models folder and the linked one.
    for (const auto& entry : fs::directory_iterator(disk)) {
        if (entry.path().extension() == ".bin") {
            const fs::path outside = root_.path() / "outside" / entry.path().filename();
            fs::create_directories(outside.parent_path());
            fs::rename(entry.path(), outside);
            fs::create_symlink(outside, entry.path());
        }
    }
    MurlaProcess& again = startReady();
    pressHotKey(XK_d);
    EXPECT_TRUE(
        again.waitForLineWith({"[lifecycle]", "local_dictation refused reason=failed"}, 20s))
        << again.standardError();
    stopCleanly();
}

} // namespace
} // namespace murla::e2e
