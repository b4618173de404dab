/*
 * Follows the active window, the session and the exits of applications on an X11 desktop, and
 * reports them on the main thread. One X connection belongs to the event loop, whose thread also
 * handles the bus signals and pidfds; a second one, under queryMutex_, answers callers directly. A
 * change of the active window goes from handleEvent() to noticeFrontmost(), which stores the
 * application, watches for its exit and hands the news to onMain(). Teardown must stop the loop
 * before it frees what the loop's handlers use.
 */
#include "platform/linux/X11Workspace.hpp"

#include "base/AppPaths.hpp"
#include "base/async/BlockingCheck.hpp"
#include "platform/linux/ApplicationIdentity.hpp"

#include <X11/Xatom.h>
#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <X11/extensions/scrnsaver.h>
#include <systemd/sd-bus.h>
#include <systemd/sd-login.h>

#include <sys/syscall.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <system_error>
#include <tuple>

namespace murla {

namespace {

// Reads a property that names a window. A value of 0 is X's None, as when no window is active, and
// counts as absent.
std::optional<Window> windowProperty(X11Connection& connection, Window window, const char* name) {
    auto property = readX11Property(connection.display(), window, connection.atom(name));
    if (!property || property->format != 32 || property->values.empty() ||
        property->values[0] == 0) {
        return std::nullopt;
    }
    return static_cast<Window>(property->values[0]);
}

std::optional<std::string> textProperty(X11Connection& connection, Window window,
                                        const char* name) {
    auto property = readX11Property(connection.display(), window, connection.atom(name));
    if (!property || property->format != 8) {
        return std::nullopt;
    }
    return property->bytes;
}

// A window need not state its process, so absence is normal here; zero and negative values are
// treated the same way.
std::optional<pid_t> windowPid(X11Connection& connection, Window window) {
    auto property = readX11Property(connection.display(), window, connection.atom("_NET_WM_PID"));
    if (!property || property->format != 32 || property->values.empty() ||
        property->values[0] <= 0) {
        return std::nullopt;
    }
    return static_cast<pid_t>(property->values[0]);
}

// The base name of the process's program; empty when /proc does not tell.
std::string executableName(pid_t pid) {
    std::error_code error;
    const auto target =
        std::filesystem::read_symlink("/proc/" + std::to_string(pid) + "/exe", error);
    if (!error && !target.filename().empty()) {
        return target.filename().string();
    }
    // The exe link cannot be read for another user's process, while comm usually can. The kernel
    // cuts comm to 15 characters, so it comes second.
    std::ifstream comm("/proc/" + std::to_string(pid) + "/comm");
    std::string name;
    std::getline(comm, name);
    return name;
}

// GIO_LAUNCHED_DESKTOP_FILE from the process environment (readable for our own user only).
std::optional<std::string> launchedDesktopFile(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/environ", std::ios::binary);
    std::string entry;
    // The "=" belongs to the key: without it, a longer variable name with the same beginning would
    // match too.
    constexpr std::string_view key = "GIO_LAUNCHED_DESKTOP_FILE=";
    // Entries in environ end with a NUL, not a newline, and a value may itself contain newlines.
    while (std::getline(in, entry, '\0')) {
        if (entry.starts_with(key)) {
            return entry.substr(key.size());
        }
    }
    return std::nullopt;
}

// Field 3 (state) and 22 (start time) of /proc/<pid>/stat; the command name may hold spaces and
// parentheses, so fields are counted after its last ')'.
std::optional<std::pair<char, unsigned long long>> processStat(pid_t pid) {
    std::ifstream in("/proc/" + std::to_string(pid) + "/stat");
    std::string line;
    if (!std::getline(in, line)) {
        return std::nullopt;
    }
    const auto close = line.rfind(')');
    if (close == std::string::npos) {
        return std::nullopt;
    }
    std::istringstream fields(line.substr(close + 1));
    char state = 0;
    fields >> state;
    std::string skip;
    // Skips the 18 words of fields 4 to 21, so that the next read is field 22. For "812 (a) b) S 1
    // ..." the text after the last ')' begins with the state S, which is field 3.
    for (int field = 4; field < 22; ++field) {
        fields >> skip;
    }
    unsigned long long start = 0;
    // A failed read above leaves the stream failed, so a line that is too short also ends here.
    if (!(fields >> start)) {
        return std::nullopt;
    }
    return std::make_pair(state, start);
}

std::optional<long long> bootTimeSeconds() {
    std::ifstream in("/proc/stat");
    std::string key;
    while (in >> key) {
        if (key == "btime") {
            long long seconds = 0;
            if (in >> seconds) {
                return seconds;
            }
            return std::nullopt;
        }
        // Only the first word of each line is compared; the rest is dropped whatever its length,
        // as the interrupt line can be very long.
        in.ignore(std::numeric_limits<std::streamsize>::max(), '\n');
    }
    return std::nullopt;
}

std::optional<Window> topWindowOf(X11Connection& connection, pid_t pid) {
    auto list = readX11Property(connection.display(), connection.root(),
                                connection.atom("_NET_CLIENT_LIST_STACKING"));
    // A window manager may lack the stacking list. EWMH orders _NET_CLIENT_LIST by first mapping,
    // so with this fallback the last match is the newest window, not necessarily the topmost.
    if (!list || list->format != 32) {
        list = readX11Property(connection.display(), connection.root(),
                               connection.atom("_NET_CLIENT_LIST"));
    }
    if (!list || list->format != 32) {
        return std::nullopt;
    }
    // Bottom to top: the last match is the one the user saw last.
    for (auto it = list->values.rbegin(); it != list->values.rend(); ++it) {
        const auto window = static_cast<Window>(*it);
        // A window without a process id gives an empty optional, which equals no pid, so it is
        // passed over.
        if (windowPid(connection, window) == pid) {
            return window;
        }
    }
    return std::nullopt;
}

// The window manager lists the EWMH hints it honours in _NET_SUPPORTED. activate() relies on this
// to choose between asking the window manager and moving the window and focus itself.
bool supportsActiveWindowMessage(X11Connection& connection) {
    auto supported =
        readX11Property(connection.display(), connection.root(), connection.atom("_NET_SUPPORTED"));
    if (!supported) {
        return false;
    }
    const Atom wanted = connection.atom("_NET_ACTIVE_WINDOW");
    return std::find(supported->values.begin(), supported->values.end(),
                     static_cast<long>(wanted)) != supported->values.end();
}

} // namespace

std::optional<std::chrono::system_clock::time_point> processLaunchTime(pid_t pid) {
    const auto stat = processStat(pid);
    const auto boot = bootTimeSeconds();
    const long ticks = ::sysconf(_SC_CLK_TCK);
    if (!stat || !boot || ticks <= 0) {
        return std::nullopt;
    }
    // The start time counts clock ticks since boot: 4550 ticks at 100 per second are 45.5 s, added
    // to the boot time. Doubles keep the half second that integer division would lose.
    const auto sinceBoot = std::chrono::duration<double>(static_cast<double>(stat->second) /
                                                         static_cast<double>(ticks));
    return std::chrono::system_clock::time_point(std::chrono::seconds(*boot)) +
           std::chrono::duration_cast<std::chrono::system_clock::duration>(sinceBoot);
}

bool processHasEnded(pid_t pid) {
    if (pid <= 0) {
        return true;
    }
    const auto stat = processStat(pid);
    // A zombie still has its stat entry, so the state must be looked at as well. An entry that
    // cannot be read counts as ended.
    return !stat || stat->first == 'Z' || stat->first == 'X';
}

namespace {

// The application behind a window, read from its properties and its process.
RunningApplication applicationOfWindow(X11Connection& connection, Window window, pid_t pid) {
    ApplicationIdentityHints hints;
    hints.gtkApplicationId = textProperty(connection, window, "_GTK_APPLICATION_ID");
    hints.launchedDesktopFile = launchedDesktopFile(pid);
    if (auto wmClass = readX11Property(connection.display(), window, XA_WM_CLASS);
        wmClass && wmClass->format == 8) {
        // Two NUL-terminated strings: instance, then class.
        const std::string& bytes = wmClass->bytes;
        // For "editor", NUL, "Editor", NUL, split is 6 and end is 13, so the class is the 13 - 6 -
        // 1 = 6 characters from position 7. Without any NUL the whole text becomes the instance
        // and the class stays unset.
        const auto split = bytes.find('\0');
        hints.windowInstance = bytes.substr(0, split);
        if (split != std::string::npos) {
            const auto end = bytes.find('\0', split + 1);
            hints.windowClass = bytes.substr(split + 1, end == std::string::npos ? std::string::npos
                                                                                 : end - split - 1);
        }
    }
    hints.thisProcess = pid == ::getpid();
    hints.executableName = executableName(pid);
    RunningApplication application;
    application.pid = pid;
    application.applicationId = applicationIdFor(hints);
    // The application's own name, never the window's title (which names documents and paths).
    application.name = applicationNameFor(hints, desktopEntryFolders());
    application.launchTime = processLaunchTime(pid);
    return application;
}

// What a window says about its application does not change while the window and its process
// live, and the front application is read several times around each insertion: the answer is
// kept per window, process and process start, so a reused window id or process id reads afresh.
class WindowApplicationCache {
public:
    std::optional<RunningApplication> find(Window window, pid_t pid, unsigned long long start) {
        std::lock_guard lock(mutex_);
        const auto found = entries_.find(Key{window, pid, start});
        if (found == entries_.end()) {
            return std::nullopt;
        }
        // Returned as a copy made under the lock, since another thread may clear the map right
        // afterwards.
        return found->second;
    }

    void keep(Window window, pid_t pid, unsigned long long start,
              const RunningApplication& application) {
        std::lock_guard lock(mutex_);
        // Windows come and go over a long session; a full cache starts over.
        if (entries_.size() >= kLimit) {
            entries_.clear();
        }
        entries_.insert_or_assign(Key{window, pid, start}, application);
    }

private:
    using Key = std::tuple<Window, pid_t, unsigned long long>;
    // At 64 entries the next keep() empties the map and leaves 1, so it never grows past the
    // limit.
    static constexpr std::size_t kLimit = 64;
    std::mutex mutex_;
    std::map<Key, RunningApplication> entries_;
};

// One cache serves both the loop thread and the callers of frontmostApplication(), which is why it
// has its own mutex.
WindowApplicationCache& windowApplications() {
    static WindowApplicationCache cache;
    return cache;
}

} // namespace

std::optional<RunningApplication> readFrontmostApplication(X11Connection& connection) {
    const auto window = windowProperty(connection, connection.root(), "_NET_ACTIVE_WINDOW");
    if (!window) {
        return std::nullopt;
    }
    const auto pid = windowPid(connection, *window);
    if (!pid) {
        return std::nullopt;
    }
    const auto stat = processStat(*pid);
    if (!stat) {
        // The process is gone or unreadable: nothing to key a remembered answer on.
        return applicationOfWindow(connection, *window, *pid);
    }
    if (auto known = windowApplications().find(*window, *pid, stat->second)) {
        return known;
    }
    // Built without the cache's lock, because it takes X round trips and file reads. Two threads
    // may both miss and build it; the later answer replaces the earlier one.
    RunningApplication application = applicationOfWindow(connection, *window, *pid);
    windowApplications().keep(*window, *pid, stat->second, application);
    return application;
}

// One D-Bus connection whose signals are handled on the workspace's event thread.
struct X11Workspace::BusWatch {
    sd_bus* bus = nullptr;
    std::vector<sd_bus_slot*> slots;
    std::function<void()> onSleep;
    std::function<void()> onLock;

    ~BusWatch() {
        // The slots go before the bus. Each match carries this object's address, so none may
        // outlive it.
        for (auto* slot : slots) {
            sd_bus_slot_unref(slot);
        }
        if (bus != nullptr) {
            sd_bus_flush_close_unref(bus);
        }
    }

    // Handlers of the matches; `data` is the BusWatch.
    static int prepareForSleep(sd_bus_message* message, void* data, sd_bus_error*) {
        // sd-bus writes a "b" value as an int; a bool here would be overrun. The signal comes with
        // true before sleep and with false after waking, and only the first is passed on.
        int starting = 0;
        if (sd_bus_message_read(message, "b", &starting) >= 0 && starting != 0) {
            static_cast<BusWatch*>(data)->onSleep();
        }
        return 0;
    }
    static int lock(sd_bus_message*, void* data, sd_bus_error*) {
        static_cast<BusWatch*>(data)->onLock();
        return 0;
    }
    static int screenSaverActive(sd_bus_message* message, void* data, sd_bus_error*) {
        int active = 0;
        // False means that the screen saver ended, which is not reported.
        if (sd_bus_message_read(message, "b", &active) >= 0 && active != 0) {
            static_cast<BusWatch*>(data)->onLock();
        }
        return 0;
    }

    void match(const char* sender, const char* path, const char* interface, const char* member,
               sd_bus_message_handler_t handler) {
        sd_bus_slot* slot = nullptr;
        // `this` is handed to sd-bus as the handler's data, so a BusWatch must keep its address;
        // buses_ therefore holds pointers. A match that fails is left out and the others still
        // work.
        if (sd_bus_match_signal(bus, &slot, sender, path, interface, member, handler, this) >= 0) {
            slots.push_back(slot);
        }
    }
};

// Runs on the loop thread, so the buses are opened, matched and processed on one thread. A bus
// that cannot be opened is skipped, and the other still serves.
void X11Workspace::watchSessionBuses() {
    auto onSleep = [this] { onMain([this] { systemSleep_.emit(); }); };
    auto onLock = [this] { onMain([this] { locked_.emit(); }); };

    auto system = std::make_unique<BusWatch>();
    if (sd_bus_open_system(&system->bus) >= 0) {
        system->onSleep = onSleep;
        system->onLock = onLock;
        // Only logind itself can send under its name, so these cannot be spoofed.
        system->match("org.freedesktop.login1", "/org/freedesktop/login1",
                      "org.freedesktop.login1.Manager", "PrepareForSleep",
                      &BusWatch::prepareForSleep);
        char* session = nullptr;
        char* path = nullptr;
        // Zero asks for the session of this process. The id must be escaped for an object path:
        // session "2" becomes "_32". A process outside a session gets no Lock match.
        if (sd_pid_get_session(0, &session) >= 0 &&
            sd_bus_path_encode("/org/freedesktop/login1/session", session, &path) >= 0) {
            system->match("org.freedesktop.login1", path, "org.freedesktop.login1.Session", "Lock",
                          &BusWatch::lock);
        }
        // Either pointer may still be null here, which free() accepts.
        std::free(session);
        std::free(path);
        buses_.push_back(std::move(system));
    }
    auto user = std::make_unique<BusWatch>();
    if (sd_bus_open_user(&user->bus) >= 0) {
        user->onSleep = onSleep;
        user->onLock = onLock;
        for (const char* interface : {"org.freedesktop.ScreenSaver", "org.gnome.ScreenSaver"}) {
            // The null sender and path accept the signal from whichever service the desktop uses.
            // Every match emits on its own, so one lock can be reported more than once, for
            // example by logind and by the screen saver.
            user->match(nullptr, nullptr, interface, "ActiveChanged", &BusWatch::screenSaverActive);
        }
        buses_.push_back(std::move(user));
    }
    for (auto& watch : buses_) {
        sd_bus* bus = watch->bus;
        auto drain = [bus] {
            // Each call handles at most one message, and messages already read into the bus no
            // longer make its descriptor readable, so the loop goes on until nothing is left.
            while (sd_bus_process(bus, nullptr) > 0) {
            }
        };
        events_->watch(sd_bus_get_fd(bus), drain);
        // Setting up the matches may already have read signals into the queue; without this first
        // run they would wait for the next traffic.
        drain();
    }
}

X11Workspace::X11Workspace(MainThread& main)
    : main_(main), query_(X11Connection::open()),
      events_(std::make_unique<X11EventLoop>(X11Connection::open(), "murla-desktop")) {
    X11Connection& connection = events_->connection();
    // Event selection is per client, so only the loop's connection receives these events and
    // query_ stays free of them.
    XSelectInput(connection.display(), connection.root(), PropertyChangeMask);
    int errorBase = 0;
    if (XScreenSaverQueryExtension(connection.display(), &screenSaverEventBase_, &errorBase)) {
        XScreenSaverSelectInput(connection.display(), connection.root(), ScreenSaverNotifyMask);
    } else {
        // Extension event numbers start at a base the server assigns; -1 turns the screen saver
        // test in handleEvent() off.
        screenSaverEventBase_ = -1;
    }
    connection.internAtoms({"_NET_ACTIVE_WINDOW", "_NET_CURRENT_DESKTOP"});
    // Sends the selections now, since they could otherwise stay in Xlib's buffer while the loop
    // waits for events.
    XFlush(connection.display());
    events_->setEventHandler([this](XEvent& event) { handleEvent(event); });
    events_->start();
    // The application in front now counts as activated, so it is watched for its exit too.
    events_->post([this] {
        watchSessionBuses();
        noticeFrontmost();
    });
}

X11Workspace::~X11Workspace() {
    *alive_ = false;
    // Stopped, not reset: a handler still running on the loop thread may reach the loop.
    events_->stop();
    // Only after the stop, because the drain handlers hold bare sd_bus pointers into these
    // objects.
    buses_.clear();
    for (const auto& [pid, fd] : exitWatches_) {
        ::close(fd);
    }
}

// Queued work may run after the workspace is gone. The weak pointer covers a destroyed flag, and
// its value covers a destructor under way. The test and the work are not guarded by a lock, so the
// workspace has to be destroyed on the main thread.
void X11Workspace::onMain(std::function<void()> work) {
    main_.post([alive = std::weak_ptr<bool>(alive_), work = std::move(work)] {
        if (auto still = alive.lock(); still && *still) {
            work();
        }
    });
}

void X11Workspace::handleEvent(XEvent& event) {
    if (screenSaverEventBase_ >= 0 && event.type == screenSaverEventBase_ + ScreenSaverNotify) {
        if (reinterpret_cast<const XScreenSaverNotifyEvent&>(event).state == ScreenSaverOn) {
            onMain([this] { screensSleep_.emit(); });
        }
        return;
    }
    if (event.type != PropertyNotify || event.xproperty.window != events_->connection().root()) {
        return;
    }
    X11Connection& connection = events_->connection();
    if (event.xproperty.atom == connection.atom("_NET_ACTIVE_WINDOW")) {
        noticeFrontmost();
    } else if (event.xproperty.atom == connection.atom("_NET_CURRENT_DESKTOP")) {
        onMain([this] { desktopChanged_.emit(); });
    }
}

void X11Workspace::noticeFrontmost() {
    // Read before taking reportedMutex_, so that lastReportedFrontmost() never waits for an X
    // round trip.
    auto application = readFrontmostApplication(events_->connection());
    {
        std::lock_guard lock(reportedMutex_);
        // Stored even when empty, so readers learn that nothing is in front, and before the main
        // thread hears of the change.
        reported_ = application;
    }
    if (!application) {
        return;
    }
    watchExit(*application);
    onMain([this, application = *application] {
        // The pid is kept while no application is in front: going from pid 40 to an empty desktop
        // and back emits once. It also absorbs repeated notices and moves between windows of one
        // process.
        if (lastActivated_ == application.pid) {
            return;
        }
        lastActivated_ = application.pid;
        activated_.emit(application);
    });
}

void X11Workspace::watchExit(const RunningApplication& application) {
    // One pidfd per process is enough however often it comes to the front. The entry goes when the
    // process ends, so a reused pid is watched anew.
    if (exitWatches_.contains(application.pid)) {
        return;
    }
    const int fd = static_cast<int>(::syscall(SYS_pidfd_open, application.pid, 0));
    // The call fails when the process is already gone or the kernel lacks it; the end of this
    // application is then not reported.
    if (fd < 0) {
        return;
    }
    exitWatches_[application.pid] = fd;
    // A pidfd becomes readable when its process exits. The application is captured by value
    // because its details can no longer be read from /proc by then.
    events_->watch(fd, [this, fd, application] {
        // Unwatched before it is closed, as the number may be given to another descriptor at once.
        events_->unwatch(fd);
        exitWatches_.erase(application.pid);
        ::close(fd);
        onMain([this, application] {
            // Forgetting the pid lets a new process that gets the same number count as activated.
            if (lastActivated_ == application.pid) {
                lastActivated_.reset();
            }
            terminated_.emit(application);
        });
    });
}

std::optional<RunningApplication> X11Workspace::frontmostApplication() {
    checkMayBlock("X11Workspace::frontmostApplication");
    std::lock_guard lock(queryMutex_);
    // A fresh read on the callers' own connection, which can be ahead of what the loop thread last
    // reported.
    return readFrontmostApplication(*query_);
}

std::optional<RunningApplication> X11Workspace::lastReportedFrontmost() {
    std::lock_guard lock(reportedMutex_);
    return reported_;
}

bool X11Workspace::isTerminated(pid_t pid) {
    return processHasEnded(pid);
}

bool X11Workspace::activate(pid_t pid) {
    checkMayBlock("X11Workspace::activate");
    std::lock_guard lock(queryMutex_);
    Display* display = query_->display();
    const auto window = topWindowOf(*query_, pid);
    if (!window) {
        return false;
    }
    // The window can vanish between the search and the requests; the trap turns that X error into
    // a false result.
    X11ErrorTrap trap(display);
    if (supportsActiveWindowMessage(*query_)) {
        XEvent message{};
        message.xclient.type = ClientMessage;
        message.xclient.window = *window;
        message.xclient.message_type = query_->atom("_NET_ACTIVE_WINDOW");
        message.xclient.format = 32;
        message.xclient.data.l[0] = 1; // a request from an application
        message.xclient.data.l[1] = CurrentTime;
        message.xclient.data.l[2] = 0;
        // EWMH wants the request sent to the root window with these two masks, which is how it
        // reaches the window manager instead of the target window.
        XSendEvent(display, query_->root(), False,
                   SubstructureRedirectMask | SubstructureNotifyMask, &message);
    } else {
        XRaiseWindow(display, *window);
        // The server refuses focus for a window that is not viewable, such as a minimized one, and
        // the trap then makes the result false.
        XSetInputFocus(display, *window, RevertToParent, CurrentTime);
    }
    // True means that the server raised no error; the window manager may still decline to bring
    // the window forward.
    return trap.sync() == 0;
}

pid_t X11Workspace::ownPid() const {
    return ::getpid();
}

std::string X11Workspace::ownApplicationId() const {
    return std::string(kApplicationId);
}

std::uint64_t X11Workspace::physicalMemoryBytes() const {
    const long pages = ::sysconf(_SC_PHYS_PAGES);
    const long size = ::sysconf(_SC_PAGE_SIZE);
    // Both values are widened before the product, which a 32-bit long could not hold: 4194304
    // pages of 4096 bytes are 16 GiB. Zero means unknown.
    return pages > 0 && size > 0
               ? static_cast<std::uint64_t>(pages) * static_cast<std::uint64_t>(size)
               : 0;
}

} // namespace murla
