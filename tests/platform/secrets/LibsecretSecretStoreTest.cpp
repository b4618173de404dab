#include "platform/linux/LibsecretSecretStore.hpp"

#include "core/storage/KeychainVoiceHistoryKeyStore.hpp"

#include "PrivateSecretService.hpp"

#include <gio/gio.h>
#include <gtest/gtest.h>

#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

extern char** environ;

namespace murla {
namespace {

using namespace std::chrono_literals;
using Case = SecretStoreError::Case;

const SecretItemKey kItem{"app.murla.Murla.test", "item-1"};

std::optional<Case> errorOf(const std::function<void()>& call) {
    try {
        call();
    } catch (const SecretStoreError& error) {
        return error.errorCase();
    }
    return std::nullopt;
}

// The counts of the monitors below. GDBus counts on its worker thread, which the first
// connection of the process started (the store's own, as often as not) and which is handed each
// monitor through GLib's locks, out of ThreadSanitizer's sight: so the counts live in static
// storage, there before any thread, and are only ever touched atomically.
constexpr std::size_t kCounters = 16;
std::array<std::atomic<int>, kCounters> callCounts{};
std::atomic<std::size_t> countsTaken{0};

// Counts the method calls on a bus that a match rule selects, as a monitor of the bus sees them.
class CallsSeen {
public:
    CallsSeen(const std::string& busAddress, const char* rule)
        : count_(&callCounts[countsTaken.fetch_add(1) % kCounters]) {
        count_->store(0);
        GError* error = nullptr;
        connection_ = g_dbus_connection_new_for_address_sync(
            busAddress.c_str(),
            static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                              G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
            nullptr, nullptr, &error);
        if (connection_ == nullptr) {
            ADD_FAILURE() << "no monitor connection: " << error->message;
            g_error_free(error);
            return;
        }
        g_dbus_connection_add_filter(connection_, &CallsSeen::seen, count_, nullptr);
        GVariant* reply =
            g_dbus_connection_call_sync(connection_, "org.freedesktop.DBus",
                                        "/org/freedesktop/DBus", "org.freedesktop.DBus.Monitoring",
                                        "BecomeMonitor", g_variant_new_parsed("([%s], @u 0)", rule),
                                        nullptr, G_DBUS_CALL_FLAGS_NONE, -1, nullptr, &error);
        if (reply == nullptr) {
            ADD_FAILURE() << "not a monitor: " << error->message;
            g_error_free(error);
            return;
        }
        g_variant_unref(reply);
    }
    ~CallsSeen() {
        if (connection_ != nullptr) {
            g_object_unref(connection_);
        }
    }
    CallsSeen(const CallsSeen&) = delete;
    CallsSeen& operator=(const CallsSeen&) = delete;

    int count() const { return count_->load(); }

    // True once the count reaches `expected` within a few seconds.
    bool reaches(int expected) const {
        for (int i = 0; i < 500 && count() < expected; ++i) {
            std::this_thread::sleep_for(10ms);
        }
        return count() == expected;
    }

private:
    // Takes the calls the monitor sees out of GDBus's hands: a monitor must never answer one.
    static GDBusMessage* seen(GDBusConnection*, GDBusMessage* message, gboolean incoming,
                              gpointer count) {
        if (!incoming ||
            g_dbus_message_get_message_type(message) != G_DBUS_MESSAGE_TYPE_METHOD_CALL) {
            return message;
        }
        static_cast<std::atomic<int>*>(count)->fetch_add(1);
        g_object_unref(message);
        return nullptr;
    }

    GDBusConnection* connection_ = nullptr;
    std::atomic<int>* count_;
};

constexpr const char* kOpenSession =
    "type='method_call',interface='org.freedesktop.Secret.Service',member='OpenSession'";
constexpr const char* kToTheKeyring = "type='method_call',destination='org.freedesktop.secrets'";

// The store opens its first session as soon as it is made; the first lookup takes it, and every
// later call opens its own. A keyring restarted in between is followed all the same.
TEST(LibsecretSecretStoreTest, TheFirstLookupTakesTheSessionOpenedWhenTheStoreWasMade) {
    test::PrivateSecretService session;
    session.startKeyring("correct horse");
    const Bytes secret = {4, 3, 2, 1};
    {
        LibsecretSecretStore store(10s);
        store.add(kItem, secret, "Murla test item");
    }

    const CallsSeen opened(session.busAddress(), kOpenSession);
    {
        LibsecretSecretStore store(10s);
        EXPECT_TRUE(opened.reaches(1)) << opened.count();
        EXPECT_EQ(store.lookup(kItem), secret);
        EXPECT_EQ(opened.count(), 1);
        EXPECT_EQ(store.lookup(kItem), secret);
        EXPECT_EQ(opened.count(), 2);
    }

    LibsecretSecretStore store(10s);
    EXPECT_TRUE(opened.reaches(3)) << opened.count();
    session.stopKeyring();
    session.startKeyring("correct horse");
    EXPECT_EQ(store.lookup(kItem), secret);
}

// A keyring that does not answer the session opened ahead costs the first lookup that one wait,
// not a second one: the lookup reports the time-out without asking again.
TEST(LibsecretSecretStoreTest, AKeyringThatDidNotAnswerTheSessionOpenedAheadIsNotAskedAgain) {
    test::PrivateSecretService session;
    session.startKeyring("correct horse");
    const CallsSeen calls(session.busAddress(), kToTheKeyring);
    session.pauseKeyring(true);
    struct Resume {
        test::PrivateSecretService& session;
        ~Resume() { session.pauseKeyring(false); }
    } resume{session};

    LibsecretSecretStore store(1s);
    EXPECT_EQ(errorOf([&] { store.lookup(kItem); }), Case::timedOut);
    const int first = calls.count();
    EXPECT_EQ(errorOf([&] { store.lookup(kItem); }), Case::timedOut);
    const int second = calls.count() - first;
    EXPECT_GT(second, 0);
    EXPECT_EQ(first, second) << "the first lookup asked the keyring again";
}

TEST(LibsecretSecretStoreTest, StoresLooksUpRefusesToOverwriteAndDeletes) {
    test::PrivateSecretService session;
    session.startKeyring("correct horse");
    LibsecretSecretStore store(10s);

    EXPECT_EQ(store.lookup(kItem), std::nullopt);
    const Bytes secret = {0x00, 0xff, 0x10, 0x00, 0x7f, 0x80};
    store.add(kItem, secret, "Murla test item");
    EXPECT_EQ(store.lookup(kItem), secret);
    EXPECT_EQ(store.lookup({kItem.service, "item-2"}), std::nullopt);

    EXPECT_EQ(errorOf([&] {
                  store.add(kItem, {1, 2, 3}, "Murla test item");
              }),
              Case::duplicateItem);
    EXPECT_EQ(store.lookup(kItem), secret);

    store.replace(kItem, {9, 9}, "Murla test item");
    EXPECT_EQ(store.lookup(kItem), (Bytes{9, 9}));
    EXPECT_TRUE(store.remove(kItem));
    EXPECT_EQ(store.lookup(kItem), std::nullopt);
    EXPECT_FALSE(store.remove(kItem));
}

// Runs only as a child of the test below (forking after GDBus has started its threads is not
// safe): creates or reads the key and writes it, in hex, to the file it is given.
TEST(LibsecretSecretStoreTest, KeyCreatingChild) {
    const char* output = std::getenv("MURLA_TEST_KEY_OUTPUT");
    const char* lockFile = std::getenv("MURLA_TEST_KEY_LOCK");
    if (!output || !lockFile) {
        GTEST_SKIP() << "started by TwoProcessesCreatingTheKeyEndWithOneKey";
    }
    LibsecretSecretStore store(20s);
    KeychainVoiceHistoryKeyStore keys(store, lockFile);
    test::writeFileForTest(output, hexEncode(keys.loadOrCreateKey()));
}

TEST(LibsecretSecretStoreTest, TwoProcessesCreatingTheKeyEndWithOneKey) {
    test::PrivateSecretService session;
    session.startKeyring("correct horse");
    const auto lockFile = session.root() / "locks" / "key.lock";

    pid_t children[2];
    for (int i = 0; i < 2; ++i) {
        const std::string output = (session.root() / ("key-" + std::to_string(i))).string();
        const std::string outputVariable = "MURLA_TEST_KEY_OUTPUT=" + output;
        const std::string lockVariable = "MURLA_TEST_KEY_LOCK=" + lockFile.string();
        std::vector<char*> environment;
        for (char** entry = environ; *entry; ++entry) {
            environment.push_back(*entry);
        }
        environment.push_back(const_cast<char*>(outputVariable.c_str()));
        environment.push_back(const_cast<char*>(lockVariable.c_str()));
        environment.push_back(nullptr);
        std::string self = std::filesystem::read_symlink("/proc/self/exe").string();
        std::string filter = "--gtest_filter=LibsecretSecretStoreTest.KeyCreatingChild";
        char* argv[] = {self.data(), filter.data(), nullptr};
        ASSERT_EQ(
            posix_spawn(&children[i], self.c_str(), nullptr, nullptr, argv, environment.data()), 0);
    }
    std::string keys[2];
    for (int i = 0; i < 2; ++i) {
        int status = -1;
        ::waitpid(children[i], &status, 0);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << "child " << i;
        keys[i] = test::readFileForTest(session.root() / ("key-" + std::to_string(i)));
    }
    EXPECT_EQ(keys[0].size(), 64u);
    EXPECT_TRUE(keys[0] == keys[1]) << "the two processes ended with different keys";

    LibsecretSecretStore store(10s);
    const auto stored = store.lookup(KeychainVoiceHistoryKeyStore::itemKey());
    ASSERT_TRUE(stored);
    EXPECT_TRUE(hexEncode(*stored) == keys[0]);
}

TEST(LibsecretSecretStoreTest, NoSessionBusFailsFast) {
    test::PrivateSecretService session;
    ::unsetenv("DBUS_SESSION_BUS_ADDRESS");
    EXPECT_EQ(LibsecretSecretStore::sessionBusAddress(), std::nullopt);
    LibsecretSecretStore store(10s);
    EXPECT_EQ(errorOf([&] { store.lookup(kItem); }), Case::noSessionBus);
    EXPECT_EQ(errorOf([&] { store.add(kItem, {1}, "x"); }), Case::noSessionBus);

    // An address where no bus listens is no bus either.
    ::setenv("DBUS_SESSION_BUS_ADDRESS",
             ("unix:path=" + (session.root() / "no-bus").string()).c_str(), 1);
    EXPECT_EQ(errorOf([&] { store.lookup(kItem); }), Case::noSessionBus);
}

TEST(LibsecretSecretStoreTest, BusWithoutSecretServiceFailsWithItsOwnMessage) {
    test::PrivateSecretService session;
    LibsecretSecretStore store(10s);
    EXPECT_EQ(errorOf([&] { store.lookup(kItem); }), Case::serviceUnavailable);
    EXPECT_EQ(errorOf([&] { store.add(kItem, {1}, "x"); }), Case::serviceUnavailable);

    KeychainVoiceHistoryKeyStore keys(store, session.root() / "key.lock");
    try {
        keys.loadOrCreateKey();
        ADD_FAILURE() << "a key without a Secret Service";
    } catch (const VoiceHistoryKeyError& error) {
        EXPECT_EQ(error.errorCase(), VoiceHistoryKeyError::Case::secretStore);
        EXPECT_EQ(error.userMessage(),
                  "Could not access voice history encryption key (no Secret Service).");
    }
}

TEST(LibsecretSecretStoreTest, LockedKeyringIsAnErrorNotAnEmptyKeyring) {
    test::PrivateSecretService session;
    session.startKeyring("correct horse");
    const Bytes secret = {1, 2, 3, 4};
    {
        LibsecretSecretStore store(10s);
        store.add(kItem, secret, "Murla test item");
    }
    session.stopKeyring();
    session.startLockedKeyring();

    LibsecretSecretStore store(3s);
    EXPECT_EQ(errorOf([&] { store.lookup(kItem); }), Case::locked);
    EXPECT_EQ(errorOf([&] { store.lookup({kItem.service, "absent"}); }), Case::locked);
    EXPECT_EQ(errorOf([&] { store.add({kItem.service, "new"}, {5}, "x"); }), Case::locked);
    EXPECT_EQ(errorOf([&] { store.replace(kItem, {6}, "x"); }), Case::locked);

    KeychainVoiceHistoryKeyStore keys(store, session.root() / "key.lock");
    EXPECT_THROW(keys.loadOrCreateKey(), VoiceHistoryKeyError);

    // Unlocked again, the keyring holds exactly what it held before.
    session.stopKeyring();
    session.startKeyring("correct horse");
    LibsecretSecretStore unlocked(10s);
    EXPECT_EQ(unlocked.lookup(kItem), secret);
    EXPECT_EQ(unlocked.lookup({kItem.service, "new"}), std::nullopt);
    EXPECT_EQ(unlocked.lookup(KeychainVoiceHistoryKeyStore::itemKey()), std::nullopt);
}

} // namespace
} // namespace murla
