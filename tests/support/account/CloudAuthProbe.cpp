// One running copy of the application, as far as the stored cloud session goes: the tests start
// several of these to see the session coordinator and its lock work across real processes.
//
//   cloud-auth-probe hold-lock DIR STARTED RELEASE LOG
//       takes the lock, creates STARTED, waits until RELEASE exists, appends "holder-done" to LOG
//   cloud-auth-probe lock-once DIR LOG
//       takes the lock and appends "second-locked" to LOG
//   cloud-auth-probe refresh DIR SECRETS OWNER GO OUT
//       loads the session it starts from and refreshes it the way the application does: on
//       "wait" asks again 0.1 s later; on "refresh" appends "refresh <rotation id>" to OUT and
//       waits until GO exists before completing with "<token>-refreshed"; ends on "use <token>"
//       or "refreshed <token>"
//   cloud-auth-probe prepare-once DIR SECRETS OWNER CLOCK_OFFSET_SECONDS OUT
//       one prepareRefresh of the stored session with the clock moved by the offset; appends
//       "use <token>", "wait" or "refresh <rotation id>"
//
// SECRETS is the folder of the test's file-backed secret store. Exit status 0 on success, 2 on a
// usage error, 1 otherwise.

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
#include <string>
#include <thread>
#include <vector>

namespace {

using namespace murla;
using namespace std::chrono_literals;

class OffsetClock final : public Clock {
public:
    explicit OffsetClock(std::chrono::seconds offset) : offset_(offset) {}
    Timestamp now() const override { return std::chrono::system_clock::now() + offset_; }
    std::chrono::steady_clock::time_point monotonicNow() const override {
        return std::chrono::steady_clock::now();
    }

private:
    std::chrono::seconds offset_;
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
    if (args.size() < 3) {
        return 2;
    }
    test::FileSecretStore secrets(args[2]);
    KeychainCloudAuthSessionStore store(secrets);

    if (command == "refresh" && args.size() == 6) {
        const auto original = MacCloudAuthSessionCoordinator::load(store, &coordination);
        if (!original) {
            appendLine(args[5], "use none");
            return 0;
        }
        bool toldWait = false;
        while (true) {
            const auto preparation = MacCloudAuthSessionCoordinator::prepareRefresh(
                *original, args[3], store, &coordination);
            using Kind = MacCloudAuthRefreshPreparation::Kind;
            if (preparation.kind == Kind::use) {
                appendLine(args[5], "use " + describe(preparation.session));
                return 0;
            }
            if (preparation.kind == Kind::wait) {
                if (!toldWait) {
                    appendLine(args[5], "wait");
                    toldWait = true;
                }
                std::this_thread::sleep_for(100ms);
                continue;
            }
            const auto& claim = *preparation.claim;
            appendLine(args[5], "refresh " + claim.rotationID);
            waitForFile(args[4]);
            const CloudAuthSession refreshed = claim.session.withRefreshedToken(
                claim.session.token.str() + "-refreshed", "Bearer", claim.refreshToken + "-next",
                claim.session.expiresAt, claim.session.issuedAt);
            const auto result = MacCloudAuthSessionCoordinator::completeRefresh(
                claim, refreshed, store, &coordination);
            appendLine(args[5], "refreshed " + describe(result));
            return 0;
        }
    }
    if (command == "prepare-once" && args.size() == 6) {
        const OffsetClock clock(std::chrono::seconds(std::stoll(args[4])));
        MacCloudAuthCoordinationStore shifted(args[1], RealFileSystem::shared(), clock);
        const auto original = MacCloudAuthSessionCoordinator::load(store, &shifted);
        if (!original) {
            appendLine(args[5], "use none");
            return 0;
        }
        const auto preparation =
            MacCloudAuthSessionCoordinator::prepareRefresh(*original, args[3], store, &shifted);
        switch (preparation.kind) {
        case MacCloudAuthRefreshPreparation::Kind::use:
            appendLine(args[5], "use " + describe(preparation.session));
            break;
        case MacCloudAuthRefreshPreparation::Kind::wait:
            appendLine(args[5], "wait");
            break;
        case MacCloudAuthRefreshPreparation::Kind::refresh:
            appendLine(args[5], "refresh " + preparation.claim->rotationID);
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
