// Starting and stopping the real program the way a session does.

#include "e2e/E2eCase.hpp"

#include <filesystem>

namespace murla::e2e {
namespace {

class LaunchE2eTest : public E2eCase {};

TEST_F(LaunchE2eTest, WithoutATrayItSaysSoOnceKeepsRunningAndQuitsCleanlyOnSigterm) {
    seedLocalDictation();
    MurlaProcess& program = startReady();

    ASSERT_TRUE(program.waitForLineWith({"no system tray"}, 60s)) << program.standardError();
    ASSERT_TRUE(program.running());
    stopCleanly();

    int trayLines = 0;
    for (const std::string& line : program.lines()) {
        trayLines += line.find("no system tray") != std::string::npos ? 1 : 0;
    }
    EXPECT_EQ(trayLines, 1);
    // The installed model and the seeded settings are still where they were.
    EXPECT_TRUE(std::filesystem::exists(paths().preferencesDir()));
}

} // namespace
} // namespace murla::e2e
