// The real program asked to quit while it records a dictation, the ways a person and a session
// ask: SIGTERM, SIGINT, SIGHUP (a terminal closed, a session ended) and the tray menu's "Quit
// Murla". It stops the microphone off the main thread (the sanitized build ends the process when a
// blocking call is made there), deletes the unfinished take and exits with status 0. Started with
// SIGHUP ignored, as nohup starts it, it goes on through one.

#include "e2e/E2eCase.hpp"
#include "e2e/TrayHost.hpp"
#include "e2e/X11Windows.hpp"

#include "support/desktop/DesktopTestSupport.hpp"

#include <X11/keysym.h>

#include <signal.h>
#include <unistd.h>

#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>

namespace murla::e2e {
namespace {

namespace fs = std::filesystem;

using test::eventually;

class QuitWhileRecordingFaultTest : public E2eCase {
protected:
    // Starts a dictation and waits until its take is being written.
    void startRecording(MurlaProcess& program) {
        pressHotKey(XK_d);
        ASSERT_TRUE(program.waitForLineWith({"[lifecycle]", "stage=recording_started"}, 20s))
            << program.standardError();
        ASSERT_TRUE(eventually([&] { return !takes().empty(); }, 10s))
            << "no take in " << voiceRecordingsFolder();
    }

    std::vector<fs::path> takes() const {
        std::vector<fs::path> found;
        std::error_code error;
        for (const auto& entry : fs::directory_iterator(voiceRecordingsFolder(), error)) {
            found.push_back(entry.path());
        }
        return found;
    }

    // What the program must not have said on its way out.
    static void expectAnOrderlyEnd(const MurlaProcess& program) {
        const std::string said = program.standardError();
        for (const char* fault : {"can block and was called on the main thread", "AddressSanitizer",
                                  "runtime error", "tasks were still waiting at quit"}) {
            EXPECT_EQ(said.find(fault), std::string::npos) << fault << " in:\n" << said;
        }
    }
};

TEST_F(QuitWhileRecordingFaultTest, ASignalEndsTheTakeAndTheProgramCleanly) {
    seedLocalDictation();
    for (const int signal : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(::sigabbrev_np(signal));
        MurlaProcess& program = startReady();
        startRecording(program);
        ASSERT_FALSE(HasFatalFailure());
        const fs::path take = takes().front();

        ASSERT_EQ(::kill(program.pid(), signal), 0);
        EXPECT_EQ(program.waitForExit(30s), 0) << program.standardError();
        expectAnOrderlyEnd(program);
        EXPECT_FALSE(fs::exists(take)) << "the unfinished take is still there";
        EXPECT_TRUE(takes().empty());
    }
}

// Whether `pid` ignores `signal`, from the kernel's own table of the process.
bool ignores(pid_t pid, int signal) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    std::string line;
    while (std::getline(status, line)) {
        if (line.starts_with("SigIgn:")) {
            const unsigned long long mask = std::stoull(line.substr(7), nullptr, 16);
            return ((mask >> (signal - 1)) & 1U) != 0;
        }
    }
    ADD_FAILURE() << "no SigIgn line for " << pid;
    return false;
}

TEST_F(QuitWhileRecordingFaultTest, AProgramStartedWithHangUpIgnoredKeepsItIgnored) {
    seedLocalDictation();
    // What nohup does: the program inherits SIGHUP ignored.
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    sigemptyset(&ignore.sa_mask);
    struct sigaction before {};
    ASSERT_EQ(::sigaction(SIGHUP, &ignore, &before), 0);
    MurlaProcess& program = startReady();
    ASSERT_EQ(::sigaction(SIGHUP, &before, nullptr), 0);
    ASSERT_TRUE(program.running()) << program.standardError();
    EXPECT_TRUE(ignores(program.pid(), SIGHUP));

    ASSERT_EQ(::kill(program.pid(), SIGHUP), 0);
    // Still there and still working: a dictation starts.
    startRecording(program);
    ASSERT_FALSE(HasFatalFailure());
    EXPECT_TRUE(program.running());
    stopCleanly();
    expectAnOrderlyEnd(program);
}

TEST_F(QuitWhileRecordingFaultTest, TheTrayMenusQuitEndsTheTakeAndTheProgramCleanly) {
    ASSERT_EQ(::access(kTrayHost, X_OK), 0) << "trayer missing: run scripts/bootstrap";
    const TrayHost tray;
    ASSERT_GT(tray.pid(), 0) << "trayer did not start";
    ASSERT_TRUE(eventually(systemTrayIsPresent, 15s)) << "trayer did not take the tray";
    seedLocalDictation();
    MurlaProcess& program = startReady();
    std::optional<ProcessWindow> icon;
    ASSERT_TRUE(eventually([&] { return (icon = trayIconOf(program.pid())).has_value(); }, 30s))
        << "no icon in the tray; the program said:\n"
        << program.standardError();
    startRecording(program);
    ASSERT_FALSE(HasFatalFailure());
    const fs::path take = takes().front();

    clickAt(icon->x + icon->width / 2, icon->y + icon->height / 2, 3);
    ASSERT_TRUE(eventually([&] { return popoverIsOpen(program.pid()); }, 15s))
        << "the right click opened no menu; the program said:\n"
        << program.standardError();
    // "Quit Murla" is the menu's last entry: Up from the top reaches it.
    test::TestKeyboard keyboard;
    keyboard.chord({}, XK_Up);
    keyboard.chord({}, XK_Return);
    EXPECT_EQ(program.waitForExit(30s), 0) << program.standardError();
    expectAnOrderlyEnd(program);
    EXPECT_FALSE(fs::exists(take)) << "the unfinished take is still there";
    EXPECT_TRUE(takes().empty());
}

} // namespace
} // namespace murla::e2e
