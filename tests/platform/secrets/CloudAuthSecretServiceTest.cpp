// The stored cloud session through the real Secret Service: what one process installs, another
// loads; a locked keyring is an error, never "signed out".

#include "app/account/KeychainCloudAuthSessionStore.hpp"
#include "app/account/MacCloudAuthSessionCoordinator.hpp"
#include "base/Json.hpp"
#include "platform/linux/LibsecretSecretStore.hpp"

#include "PrivateSecretService.hpp"

#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

// Checks that a cloud session survives the trip between processes by having the test program start
// itself again as a child. The parent test brings up a private keyring, then runs one child to
// install and a second to load, passing the mode and a shared folder through environment
// variables. The load child reports back through a file in that folder, which the parent compares
// with the expected text. The same folder carries the coordination state, so it has to stay the
// same across all the runs.
extern char** environ;

namespace murla {
namespace {

using namespace std::chrono_literals;

CloudAuthSession secretServiceSession() {
    return CloudAuthSession{.token = "bearer-from-first-process",
                            .tokenType = "Bearer",
                            .refreshToken = Text("refresh-1"),
                            .email = Text("ada@example.com"),
                            .issuedAt = Timestamp(std::chrono::seconds(1'800'000'000)),
                            .expiresAt = Timestamp(std::chrono::seconds(1'800'003'600))};
}

// Runs only as a child of the test below: installs the session, or loads it and writes its token
// to the output file.
TEST(CloudAuthSecretServiceTest, SessionChild) {
    const char* mode = std::getenv("MURLA_TEST_CLOUD_AUTH_MODE");
    const char* folder = std::getenv("MURLA_TEST_CLOUD_AUTH_FOLDER");
    // An ordinary run of the whole program sets neither variable, so this case skips itself before
    // it touches any keyring.
    if (!mode || !folder) {
        GTEST_SKIP() << "started by TwoProcessesShareTheSessionThroughTheSecretService";
    }
    LibsecretSecretStore secrets(20s);
    KeychainCloudAuthSessionStore store(secrets);
    MacCloudAuthCoordinationStore coordination(folder);
    if (std::string(mode) == "install") {
        MacCloudAuthSessionCoordinator::install(secretServiceSession(), store, &coordination);
        return;
    }
    const auto loaded = MacCloudAuthSessionCoordinator::load(store, &coordination);
    // "none" stands for a load that returned no session. A load that throws writes nothing and
    // fails the child instead.
    test::writeFileForTest(std::filesystem::path(folder) / "loaded",
                           loaded ? loaded->token.str() + " " + loaded->email->str() : "none");
}

// Returns void because the ASSERT macros leave the function with a plain return.
void runSessionChild(const std::string& mode, const std::filesystem::path& folder) {
    const std::string modeVariable = "MURLA_TEST_CLOUD_AUTH_MODE=" + mode;
    const std::string folderVariable = "MURLA_TEST_CLOUD_AUTH_FOLDER=" + folder.string();
    // Holds bare pointers, so both variable strings above must stay alive until posix_spawn has
    // returned.
    std::vector<char*> environment;
    for (char** entry = environ; *entry; ++entry) {
        environment.push_back(*entry);
    }
    environment.push_back(const_cast<char*>(modeVariable.c_str()));
    environment.push_back(const_cast<char*>(folderVariable.c_str()));
    environment.push_back(nullptr);
    // The child is this same executable, and the filter keeps it to SessionChild, so it never
    // reaches the test that spawns children.
    std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
    std::string filter = "--gtest_filter=CloudAuthSecretServiceTest.SessionChild";
    char* argv[] = {self.data(), filter.data(), nullptr};
    pid_t child = -1;
    ASSERT_EQ(posix_spawn(&child, self.c_str(), nullptr, nullptr, argv, environment.data()), 0);
    int status = -1;
    ::waitpid(child, &status, 0);
    // The exit status means something only after a normal exit, so a child killed by a signal
    // fails on the first half.
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << mode << " child failed";
}

TEST(CloudAuthSecretServiceTest, TwoProcessesShareTheSessionThroughTheSecretService) {
    test::PrivateSecretService session;
    session.startKeyring("correct horse");
    const auto folder = session.root() / "cloud-auth";

    runSessionChild("install", folder);
    runSessionChild("load", folder);
    EXPECT_EQ(test::readFileForTest(folder / "loaded"),
              "bearer-from-first-process ada@example.com");

    // The item sits under the application's names, as compact JSON.
    LibsecretSecretStore secrets(10s);
    // Reads the item straight from the keyring, past the session store and the coordinator.
    const auto item = secrets.lookup({"app.murla.Murla.cloud-auth", "murla.cloud-auth-session"});
    ASSERT_TRUE(item);
    EXPECT_EQ(parseJson(asStringView(*item))["token"], "bearer-from-first-process");

    // Locked, the keyring is an error for every operation, and the item survives it.
    session.stopKeyring();
    session.startLockedKeyring();
    LibsecretSecretStore lockedSecrets(3s);
    KeychainCloudAuthSessionStore locked(lockedSecrets);
    MacCloudAuthCoordinationStore coordination(folder);
    using StoreError = KeychainCloudAuthSessionStore::KeychainAuthError;
    try {
        MacCloudAuthSessionCoordinator::load(locked, &coordination);
        ADD_FAILURE() << "a locked keyring loaded";
    } catch (const StoreError& error) {
        EXPECT_EQ(error.storeErrorCase(), SecretStoreError::Case::locked);
    }
    EXPECT_THROW(MacCloudAuthSessionCoordinator::clear(locked, std::nullopt, &coordination),
                 StoreError);
    session.stopKeyring();
    session.startKeyring("correct horse");
    runSessionChild("load", folder);
    // The file still held the token and address from the earlier load, so "none" can only have
    // been written by this last child.
    EXPECT_EQ(test::readFileForTest(folder / "loaded"), "none")
        << "the clear marked the state signed out before the keyring refused";
}

} // namespace
} // namespace murla
