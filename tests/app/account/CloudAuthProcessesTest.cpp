// Several running copies of the application against one stored session, as real processes: the
// probe program stands for a copy (see tests/support/account/CloudAuthProbe.cpp).

#include "app/account/KeychainCloudAuthSessionStore.hpp"
#include "app/account/MacCloudAuthSessionCoordinator.hpp"
#include "core/vocabulary/CloudAuthRefreshRotationID.hpp"
#include "support/TempDir.hpp"
#include "support/account/FileSecretStore.hpp"

#include <gtest/gtest.h>

#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdint>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace murla {
namespace {

using namespace std::chrono_literals;

pid_t startProbe(std::vector<std::string> arguments) {
    arguments.insert(arguments.begin(), MURLA_CLOUD_AUTH_PROBE);
    std::vector<char*> argv;
    for (auto& argument : arguments) {
        argv.push_back(argument.data());
    }
    argv.push_back(nullptr);
    pid_t pid = -1;
    EXPECT_EQ(posix_spawn(&pid, argv[0], nullptr, nullptr, argv.data(), environ), 0);
    return pid;
}

void expectProbeSucceeds(pid_t pid) {
    int status = -1;
    ASSERT_EQ(::waitpid(pid, &status, 0), pid);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "probe status " << status;
}

std::string probeOutput(const std::filesystem::path& file) {
    std::ifstream in(file);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// Waits (bounded generously, so a broken build fails instead of hanging) until the check holds.
template <class Check> bool eventually(Check check) {
    for (int i = 0; i < 30'000 / 5; ++i) {
        if (check()) {
            return true;
        }
        std::this_thread::sleep_for(5ms);
    }
    return false;
}

// The kernel lists a process waiting for a flock in /proc/locks with a "->" marker.
bool blockedOnAFileLock(pid_t pid) {
    std::ifstream locks("/proc/locks");
    std::string line;
    while (std::getline(locks, line)) {
        std::istringstream fields(line);
        std::string number, marker, kind, advisory, mode, owner;
        fields >> number >> marker;
        if (marker != "->") {
            continue;
        }
        fields >> kind >> advisory >> mode >> owner;
        if (owner == std::to_string(pid)) {
            return true;
        }
    }
    return false;
}

// When the stored session was issued; the copies' clock starts a minute later and moves only when
// a case moves it.
constexpr std::int64_t kSignedInSeconds = 1'800'000'000;

class CloudAuthProcessesTest : public ::testing::Test {
protected:
    void SetUp() override { setClock(kSignedInSeconds + 60); }

    std::string folder() const { return (dir / "cloud-auth").string(); }
    std::string secretsFolder() const { return (dir / "secrets").string(); }
    std::string clockFile() const { return (dir / "clock").string(); }

    // Moves the copies' clock, in one step (a rename) so a copy looking meanwhile reads either
    // time whole.
    void setClock(std::int64_t secondsSinceEpoch) {
        test::writeFileForTest(dir / "clock.next", std::to_string(secondsSinceEpoch));
        std::filesystem::rename(dir / "clock.next", dir / "clock");
    }

    // Signs in as the application would, so every probe starts from the same stored session.
    void signIn() {
        test::FileSecretStore secrets(secretsFolder());
        KeychainCloudAuthSessionStore store(secrets);
        MacCloudAuthCoordinationStore coordination(folder());
        CloudAuthSession session{.token = "a1", .tokenType = "Bearer", .refreshToken = Text("ra1")};
        session.issuedAt = Timestamp(std::chrono::seconds(kSignedInSeconds));
        MacCloudAuthSessionCoordinator::install(session, store, &coordination);
    }

    test::TempDir dir;
};

TEST_F(CloudAuthProcessesTest, ASecondProcessWaitsForTheLockUntilTheFirstBodyEnds) {
    const auto log = dir / "log";
    const pid_t holder = startProbe({"hold-lock", folder(), (dir / "started").string(),
                                     (dir / "release").string(), log.string()});
    ASSERT_TRUE(eventually([&] { return std::filesystem::exists(dir / "started"); }));
    const pid_t second = startProbe({"lock-once", folder(), log.string()});
    ASSERT_TRUE(eventually([&] { return blockedOnAFileLock(second); }))
        << "the second process never waited for the lock";
    test::writeFileForTest(dir / "release", "");
    expectProbeSucceeds(holder);
    expectProbeSucceeds(second);
    EXPECT_EQ(probeOutput(log), "holder-done\nsecond-locked\n");
}

TEST_F(CloudAuthProcessesTest, TwoCopiesRefreshingOneSessionRefreshItOnce) {
    signIn();
    const auto go = dir / "go";
    const auto first = dir / "first";
    const auto second = dir / "second";
    const pid_t firstCopy = startProbe(
        {"refresh", folder(), secretsFolder(), clockFile(), "o1", go.string(), first.string()});
    ASSERT_TRUE(eventually([&] { return !probeOutput(first).empty(); }));
    const pid_t secondCopy = startProbe(
        {"refresh", folder(), secretsFolder(), clockFile(), "o2", go.string(), second.string()});
    ASSERT_TRUE(eventually([&] { return !probeOutput(second).empty(); }));
    test::writeFileForTest(go, "");
    expectProbeSucceeds(firstCopy);
    expectProbeSucceeds(secondCopy);

    EXPECT_EQ(probeOutput(first), "refresh " + CloudAuthRefreshRotationID::stableID("ra1") +
                                      "\nrefreshed a1-refreshed\n");
    EXPECT_EQ(probeOutput(second), "wait\nuse a1-refreshed\n");
}

TEST_F(CloudAuthProcessesTest, ACopyKilledHoldingTheLeaseIsTakenOverOnceTheLeaseLapses) {
    signIn();
    const auto killed = dir / "killed";
    const pid_t holder = startProbe({"refresh", folder(), secretsFolder(), clockFile(), "o1",
                                     (dir / "never").string(), killed.string()});
    ASSERT_TRUE(eventually([&] { return !probeOutput(killed).empty(); }));
    ::kill(holder, SIGKILL);
    ::waitpid(holder, nullptr, 0);

    // At the time the lease was granted it is still live; six seconds on it has lapsed.
    const auto answers = dir / "answers";
    expectProbeSucceeds(startProbe(
        {"prepare-once", folder(), secretsFolder(), clockFile(), "o2", answers.string()}));
    setClock(kSignedInSeconds + 60 + 6);
    expectProbeSucceeds(startProbe(
        {"prepare-once", folder(), secretsFolder(), clockFile(), "o3", answers.string()}));

    const std::string rotation = CloudAuthRefreshRotationID::stableID("ra1");
    EXPECT_EQ(probeOutput(killed), "refresh " + rotation + "\n");
    EXPECT_EQ(probeOutput(answers), "wait\nrefresh " + rotation + "\n");
}

} // namespace
} // namespace murla
