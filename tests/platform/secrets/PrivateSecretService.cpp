/*
 * Runs a session bus and a keyring daemon as separate processes and asks the bus itself whether
 * the Secret Service is present. The constructor first points the process environment into the
 * temporary folder, then starts the bus and publishes its address, and programs spawned later
 * inherit that environment. Both ways of starting the keyring share one routine, which polls until
 * the bus name has an owner. Destruction stops the keyring before the bus, because the wait for
 * the name to go needs a bus that still answers.
 */
#include "PrivateSecretService.hpp"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <fcntl.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>
#include <thread>

extern char** environ;

namespace murla::test {

namespace {

namespace fs = std::filesystem;

// Holds the parent's ends of the child's two pipes. The caller closes both descriptors and reaps
// the pid.
struct Spawned {
    pid_t pid = -1;
    int stdinFd = -1;
    int stdoutFd = -1;
};

Spawned spawn(const std::vector<std::string>& arguments) {
    int input[2];
    int output[2];
    // With close-on-exec the child does not inherit the parent's pipe ends, while the copies made
    // by dup2 below stay open. If the child kept the write end of its own input, it would never
    // see end of file there.
    if (::pipe2(input, O_CLOEXEC) != 0 || ::pipe2(output, O_CLOEXEC) != 0) {
        throw std::runtime_error("pipe failed");
    }
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, input[0], STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&actions, output[1], STDOUT_FILENO);
    // Daemons outlive the spawn: they must not hold the test runner's output open.
    posix_spawn_file_actions_addopen(&actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);
    std::vector<char*> argv;
    for (const auto& argument : arguments) {
        argv.push_back(const_cast<char*>(argument.c_str()));
    }
    argv.push_back(nullptr);
    Spawned child;
    // The path is used as given, without a search of PATH. Failure comes back as the return value,
    // not through errno.
    const int status = posix_spawn(&child.pid, argv[0], &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    ::close(input[0]);
    ::close(output[1]);
    if (status != 0) {
        ::close(input[1]);
        ::close(output[0]);
        throw std::runtime_error("cannot start " + arguments.front());
    }
    child.stdinFd = input[1];
    child.stdoutFd = output[0];
    return child;
}

// Reads one byte at a time so that nothing after the newline is taken: the next call finds the
// following line still in the pipe. End of file or a read error also ends the line, possibly an
// empty one.
std::string readLine(int fd) {
    std::string line;
    char c;
    while (::read(fd, &c, 1) == 1 && c != '\n') {
        line += c;
    }
    return line;
}

// Resetting the pid makes a second call do nothing. The guard matters because kill with 0 or -1
// would signal a whole group of processes.
void stopProcess(pid_t& pid) {
    if (pid > 0) {
        ::kill(pid, SIGTERM);
        ::waitpid(pid, nullptr, 0);
        pid = -1;
    }
}

} // namespace

PrivateSecretService::PrivateSecretService() {
    const fs::path home = dir_.path() / "home";
    const fs::path runtime = dir_.path() / "runtime";
    fs::create_directories(home);
    fs::create_directories(runtime);
    fs::permissions(runtime, fs::perms::owner_all);
    ::setenv("HOME", home.c_str(), 1);
    ::setenv("XDG_DATA_HOME", (home / ".local/share").c_str(), 1);
    ::setenv("XDG_CONFIG_HOME", (home / ".config").c_str(), 1);
    ::setenv("XDG_CACHE_HOME", (home / ".cache").c_str(), 1);
    ::setenv("XDG_RUNTIME_DIR", runtime.c_str(), 1);
    ::unsetenv("DISPLAY");
    ::unsetenv("WAYLAND_DISPLAY");
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    ::unsetenv("GNOME_KEYRING_CONTROL");

    const fs::path config = dir_.path() / "bus.conf";
    std::ofstream(config)
        << "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\" "
           "\"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
           "<busconfig><type>session</type>"
        << "<listen>unix:path=" << (runtime / "test-bus").string() << "</listen>"
        << "<auth>EXTERNAL</auth><policy context=\"default\">"
           "<allow send_destination=\"*\" eavesdrop=\"true\"/><allow eavesdrop=\"true\"/>"
           "<allow own=\"*\"/></policy></busconfig>\n";

    // The process spawned here exits after forking the real daemon, so the pid to keep is the
    // printed one, not bus.pid. The address is printed first and the pid second, which is the
    // order the two reads below rely on.
    Spawned bus = spawn({"/usr/bin/dbus-daemon", "--config-file=" + config.string(), "--fork",
                         "--print-address=1", "--print-pid=1"});
    ::close(bus.stdinFd);
    busAddress_ = readLine(bus.stdoutFd);
    const std::string pid = readLine(bus.stdoutFd);
    ::close(bus.stdoutFd);
    ::waitpid(bus.pid, nullptr, 0); // the forking parent
    if (busAddress_.empty() || pid.empty()) {
        throw std::runtime_error("the private session bus did not start");
    }
    busPid_ = static_cast<pid_t>(std::stol(pid));
    ::setenv("DBUS_SESSION_BUS_ADDRESS", busAddress_.c_str(), 1);
}

PrivateSecretService::~PrivateSecretService() {
    stopKeyring();
    stopProcess(busPid_);
}

void PrivateSecretService::startKeyringProcess(const std::vector<std::string>& arguments,
                                               const std::string* input) {
    Spawned keyring = spawn(arguments);
    if (input) {
        const ssize_t written = ::write(keyring.stdinFd, input->data(), input->size());
        (void)written;
    }
    ::close(keyring.stdinFd);
    ::close(keyring.stdoutFd);
    // Stored before the wait, so that stopKeyring can still end the daemon if the wait fails with
    // an exception.
    keyringPid_ = keyring.pid;
    // At most 200 pauses of 50 ms, about 10 seconds plus the time the queries take.
    for (int attempt = 0; attempt < 200 && !secretServiceOwned(); ++attempt) {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    if (!secretServiceOwned()) {
        throw std::runtime_error("gnome-keyring did not register the Secret Service");
    }
}

void PrivateSecretService::startKeyring(const std::string& password) {
    startKeyringProcess(
        {"/usr/bin/gnome-keyring-daemon", "--foreground", "--unlock", "--components=secrets"},
        &password);
}

void PrivateSecretService::startLockedKeyring() {
    startKeyringProcess({"/usr/bin/gnome-keyring-daemon", "--foreground", "--components=secrets"},
                        nullptr);
}

void PrivateSecretService::stopKeyring() {
    stopProcess(keyringPid_);
    // Wait for the name to go, so a restarted keyring is the one that answers.
    for (int attempt = 0; attempt < 100 && secretServiceOwned(); ++attempt) {
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

void PrivateSecretService::pauseKeyring(bool paused) {
    if (keyringPid_ > 0) {
        ::kill(keyringPid_, paused ? SIGSTOP : SIGCONT);
    }
}

// Opens a new connection for each query, and counts any failure as "not owned". The bus daemon
// answers, not the keyring, so a paused keyring still counts as the owner.
bool PrivateSecretService::secretServiceOwned() const {
    GError* error = nullptr;
    GDBusConnection* connection = g_dbus_connection_new_for_address_sync(
        busAddress_.c_str(),
        static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                          G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
        nullptr, nullptr, &error);
    if (!connection) {
        g_clear_error(&error);
        return false;
    }
    GVariant* reply = g_dbus_connection_call_sync(
        connection, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
        "NameHasOwner", g_variant_new("(s)", "org.freedesktop.secrets"), G_VARIANT_TYPE("(b)"),
        G_DBUS_CALL_FLAGS_NONE, 2000, nullptr, &error);
    bool owned = false;
    if (reply) {
        // g_variant_get writes a gboolean, which is as wide as an int, so a C++ bool must not be
        // passed here.
        gboolean value = FALSE;
        g_variant_get(reply, "(b)", &value);
        owned = value != FALSE;
        g_variant_unref(reply);
    }
    g_clear_error(&error);
    g_dbus_connection_close_sync(connection, nullptr, nullptr);
    g_object_unref(connection);
    return owned;
}

} // namespace murla::test
