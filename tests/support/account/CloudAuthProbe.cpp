// One running copy of the application, as far as the stored cloud session goes: the tests start
// several of these to see the session coordinator and its lock work across real processes.
//
//   cloud-auth-probe hold-lock DIR STARTED RELEASE LOG
//       takes the lock, creates STARTED, waits until RELEASE exists, appends "holder-done" to LOG
//   cloud-auth-probe lock-once DIR LOG
//       takes the lock and appends "second-locked" to LOG
//   cloud-auth-probe refresh DIR SECRETS CLOCK OWNER GO OUT
//       loads the session it starts from and refreshes it the way the application does: on
//       "wait" asks again 0.1 s later; on "refresh" appends "refresh <rotation id>" to OUT and
//       waits until GO exists before completing with "<token>-refreshed"; ends on "use <token>"
//       or "refreshed <token>"
//   cloud-auth-probe prepare-once DIR SECRETS CLOCK OWNER OUT
//       one prepareRefresh of the stored session; appends "use <token>", "wait" or
//       "refresh <rotation id>"
//
// SECRETS is the folder of the test's file-backed secret store. CLOCK is a file holding the wall
// time, in whole seconds since the epoch, that the copy judges leases by: the test moves it, so a
// lease lapses when the test says and never because the machine was slow to start a copy. Exit
// status 0 on success, 2 on a usage error, 1 otherwise.

#include "app/account/KeychainCloudAuthSessionStore.hpp"
#include "app/account/MacCloudAuthCoordinationStore.hpp"
#include "app/account/MacCloudAuthSessionCoordinator.hpp"
#include "base/Clock.hpp"
#include "base/FileSystem.hpp"
#include "support/account/FileSecretStore.hpp"

#include <chrono>
#include <cstdio>
#include <exception>
#include <fstream>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

namespace {

using namespace murla;
using namespace std::chrono_literals;

// The wall time the test has written into its clock file, read afresh at every look.
class FileClock final : public Clock {
public:
    explicit FileClock(std::string file) : file_(std::move(file)) {}
    Timestamp now() const override {
        std::ifstream in(file_);
        long long seconds = 0;
        if (!(in >> seconds)) {
            throw std::runtime_error("no time in " + file_);
        }
        return Timestamp(std::chrono::seconds(seconds));
    }
    std::chrono::steady_clock::time_point monotonicNow() const override {
        return std::chrono::steady_clock::now();
    }

private:
    std::string file_;
};

void appendLine(const std::string& file, const std::string& line) {
    std::ofstream out(file, std::ios::app);
    out << line << '\n';
}

void waitForFile(const std::string& file) {
    for (int i = 0; i < 60'000 / 10; ++i) {
        if (RealFileSystem::shared().exists(file)) {
            return;
        }
        std::this_thread::sleep_for(10ms);
    }
    throw std::runtime_error("timed out waiting for " + file);
}

std::string describe(const std::optional<CloudAuthSession>& session) {
    return session ? session->token.str() : std::string("none");
}

int run(const std::vector<std::string>& args) {
    if (args.size() < 2) {
        return 2;
    }
    const std::string& command = args[0];
    MacCloudAuthCoordinationStore coordination(args[1]);

    if (command == "hold-lock" && args.size() == 5) {
        coordination.withExclusiveLock([&] {
            RealFileSystem::shared().writeAtomic(args[2], "started");
            waitForFile(args[3]);
            appendLine(args[4], "holder-done");
        });
        return 0;
    }
    if (command == "lock-once" && args.size() == 3) {
        coordination.withExclusiveLock([&] { appendLine(args[2], "second-locked"); });
        return 0;
    }
    if (args.size() < 4) {
        return 2;
    }
    test::FileSecretStore secrets(args[2]);
    KeychainCloudAuthSessionStore store(secrets);
    const FileClock clock(args[3]);
    MacCloudAuthCoordinationStore timed(args[1], RealFileSystem::shared(), clock);

    if (command == "refresh" && args.size() == 7) {
        const std::string& owner = args[4];
        const std::string& go = args[5];
        const std::string& out = args[6];
        const auto original = MacCloudAuthSessionCoordinator::load(store, &timed);
        if (!original) {
            appendLine(out, "use none");
            return 0;
        }
        bool toldWait = false;
        while (true) {
            const auto preparation =
                MacCloudAuthSessionCoordinator::prepareRefresh(*original, owner, store, &timed);
            using Kind = MacCloudAuthRefreshPreparation::Kind;
            if (preparation.kind == Kind::use) {
                appendLine(out, "use " + describe(preparation.session));
                return 0;
            }
            if (preparation.kind == Kind::wait) {
                if (!toldWait) {
                    appendLine(out, "wait");
                    toldWait = true;
                }
                std::this_thread::sleep_for(100ms);
                continue;
            }
            const auto& claim = *preparation.claim;
            appendLine(out, "refresh " + claim.rotationID);
            waitForFile(go);
            const CloudAuthSession refreshed = claim.session.withRefreshedToken(
                claim.session.token.str() + "-refreshed", "Bearer", claim.refreshToken + "-next",
                claim.session.expiresAt, claim.session.issuedAt);
            const auto result =
                MacCloudAuthSessionCoordinator::completeRefresh(claim, refreshed, store, &timed);
            appendLine(out, "refreshed " + describe(result));
            return 0;
        }
    }
    if (command == "prepare-once" && args.size() == 6) {
        const std::string& owner = args[4];
        const std::string& out = args[5];
        const auto original = MacCloudAuthSessionCoordinator::load(store, &timed);
        if (!original) {
            appendLine(out, "use none");
            return 0;
        }
        const auto preparation =
            MacCloudAuthSessionCoordinator::prepareRefresh(*original, owner, store, &timed);
        switch (preparation.kind) {
        case MacCloudAuthRefreshPreparation::Kind::use:
            appendLine(out, "use " + describe(preparation.session));
            break;
        case MacCloudAuthRefreshPreparation::Kind::wait:
            appendLine(out, "wait");
            break;
        case MacCloudAuthRefreshPreparation::Kind::refresh:
            appendLine(out, "refresh " + preparation.claim->rotationID);
            break;
        }
        return 0;
    }
    return 2;
}

} // namespace

int main(int argc, char** argv) {
    try {
        return run(std::vector<std::string>(argv + 1, argv + argc));
    } catch (const std::exception& error) {
        std::fprintf(stderr, "cloud-auth-probe: %s\n", error.what());
        return 1;
    }
}
