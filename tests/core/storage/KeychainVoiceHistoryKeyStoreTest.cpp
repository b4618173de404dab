/*
 * Checks that the voice history key is created once and that a new one is made only when the
 * secret store plainly has none. Tests script the fixture's in-memory secret store, build a fresh
 * key store over it for each call, and then look at both the returned key or error and what was
 * stored. The last test has two forked processes create a key in a shared folder, where the lock
 * file is what keeps them apart.
 */
#include "core/storage/KeychainVoiceHistoryKeyStore.hpp"

#include "platform/fake/InMemorySecretStore.hpp"
#include "support/TempDir.hpp"

#include <gtest/gtest.h>

#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <thread>

namespace murla {
namespace {

namespace fs = std::filesystem;
using KeyCase = VoiceHistoryKeyError::Case;

// The secret store and the lock path outlive the key stores built on them, so repeated calls act
// like successive runs of the program against the same keyring.
class KeychainVoiceHistoryKeyStoreTest : public ::testing::Test {
protected:
    test::TempDir dir;
    InMemorySecretStore secrets;
    const SecretItemKey item = KeychainVoiceHistoryKeyStore::itemKey();

    // Returns a new object each time, so a second load cannot be answered from a key remembered in
    // the first object. Tests that need a failing generator pass their own random source.
    KeychainVoiceHistoryKeyStore keys(KeychainVoiceHistoryKeyStore::RandomSource random =
                                          KeychainVoiceHistoryKeyStore::defaultRandomSource()) {
        return KeychainVoiceHistoryKeyStore(secrets, dir / "key.lock", std::move(random));
    }

    // Loads as a side effect and may therefore create a key. Empty means the load succeeded; an
    // exception of any other type is not caught and fails the test.
    std::optional<VoiceHistoryKeyError> errorOf(KeychainVoiceHistoryKeyStore store) {
        try {
            store.loadOrCreateKey();
        } catch (const VoiceHistoryKeyError& error) {
            return error;
        }
        return std::nullopt;
    }
};

// The service and account names are pinned because they locate the stored key: under a different
// name it would not be found, and a fresh key cannot open data encrypted with the old one.
TEST_F(KeychainVoiceHistoryKeyStoreTest, CreatesOnceAndReadsTheSameKeyAfterwards) {
    EXPECT_EQ(item.service, "app.murla.Murla.voice-history");
    EXPECT_EQ(item.account, "voice-session-history-v1");
    const Bytes first = keys().loadOrCreateKey();
    EXPECT_EQ(first.size(), 32u);
    EXPECT_EQ(secrets.stored(item), first);
    EXPECT_EQ(keys().loadOrCreateKey(), first);
    EXPECT_EQ(secrets.addCount(), 1);
}

TEST_F(KeychainVoiceHistoryKeyStoreTest, AWrongSizedItemIsNeverReplaced) {
    secrets.put(item, Bytes(16, 1));
    // The second attempt shows that the first error did not clear the way for a new key.
    for (int attempt = 0; attempt < 2; ++attempt) {
        const auto error = errorOf(keys());
        ASSERT_TRUE(error);
        EXPECT_EQ(error->errorCase(), KeyCase::invalidData);
        EXPECT_EQ(error->userMessage(), "Voice history encryption key in the keyring is invalid.");
    }
    EXPECT_EQ(secrets.stored(item), Bytes(16, 1));
    EXPECT_EQ(secrets.addCount(), 0);
}

TEST_F(KeychainVoiceHistoryKeyStoreTest, ARandomSourceFailureAddsNothing) {
    // A nonzero status means failure, and it has to reappear in the message for the user.
    const auto error = errorOf(keys([](Bytes&) { return -7; }));
    ASSERT_TRUE(error);
    EXPECT_EQ(error->errorCase(), KeyCase::randomFailed);
    EXPECT_EQ(error->userMessage(), "Could not generate voice history encryption key (status -7).");
    EXPECT_FALSE(secrets.stored(item));
}

// Another creator gets in between this store's lookup and its add. The key that was stored first
// has to be returned, because data encrypted with the losing key could not be opened later.
TEST_F(KeychainVoiceHistoryKeyStoreTest, ADuplicateOnAddReturnsTheStoredKey) {
    const Bytes winner(32, 0xab);
    secrets.raceNextAdd(winner);
    EXPECT_EQ(keys().loadOrCreateKey(), winner);
    EXPECT_EQ(secrets.stored(item), winner);
}

// If a locked or silent keyring were taken for an empty one, a new key could replace a good one
// and leave the existing history unreadable.
TEST_F(KeychainVoiceHistoryKeyStoreTest, AStoreThatCannotAnswerIsAnErrorNeverANewKey) {
    struct Case {
        std::function<void()> script;
        SecretStoreError::Case storeCase;
        const char* message;
    };
    const std::vector<Case> cases = {
        {[&] { secrets.setLocked(true); }, SecretStoreError::Case::locked,
         "Could not access voice history encryption key (keyring is locked)."},
        {[&] { secrets.failEveryCall(SecretStoreError::Case::serviceUnavailable); },
         SecretStoreError::Case::serviceUnavailable,
         "Could not access voice history encryption key (no Secret Service)."},
        {[&] { secrets.failEveryCall(SecretStoreError::Case::noSessionBus); },
         SecretStoreError::Case::noSessionBus,
         "Could not access voice history encryption key (no D-Bus session bus)."},
        {[&] { secrets.failEveryCall(SecretStoreError::Case::timedOut); },
         SecretStoreError::Case::timedOut,
         "Could not access voice history encryption key (Secret Service did not answer in "
         "time)."},
    };
    for (const Case& c : cases) {
        c.script();
        const auto error = errorOf(keys());
        ASSERT_TRUE(error);
        EXPECT_EQ(error->errorCase(), KeyCase::secretStore);
        EXPECT_EQ(error->storeErrorCase(), c.storeCase);
        EXPECT_EQ(error->userMessage(), c.message);
        // Each script sets just one of the two switches, so both are reset; otherwise the next row
        // would report the wrong cause.
        secrets.setLocked(false);
        secrets.failEveryCall(std::nullopt);
        EXPECT_FALSE(secrets.stored(item));
    }
}

// A secret store shared between processes through a folder whose add checks and then writes
// with a pause in between, as a store without atomic create would: only the key store's lock
// keeps two creators apart.
class FolderSecretStore final : public SecretStore {
public:
    explicit FolderSecretStore(fs::path folder) : folder_(std::move(folder)) {}
    // The account alone names the file and the service is ignored, which is enough for the single
    // item stored here.
    std::optional<Bytes> lookup(const SecretItemKey& key) override {
        const fs::path file = folder_ / key.account;
        if (!fs::exists(file)) {
            return std::nullopt;
        }
        return toBytes(test::readFileForTest(file));
    }
    void add(const SecretItemKey& key, const Bytes& secret, std::string_view) override {
        if (lookup(key)) {
            throw SecretStoreError(SecretStoreError::Case::duplicateItem);
        }
        // Widens the gap between check and write. Without a lock around the whole creation, both
        // processes would find nothing, both would write, and one would go on with a key that is
        // no longer stored.
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        test::writeFileForTest(folder_ / key.account, toString(secret));
    }
    void replace(const SecretItemKey& key, const Bytes& secret, std::string_view) override {
        test::writeFileForTest(folder_ / key.account, toString(secret));
    }
    bool remove(const SecretItemKey& key) override { return fs::remove(folder_ / key.account); }

private:
    fs::path folder_;
};

// Each child reports its key through a file of its own, since memory is not shared after the fork.
TEST_F(KeychainVoiceHistoryKeyStoreTest, TwoProcessesCreatingAtOnceEndWithOneKey) {
    pid_t children[2];
    for (int i = 0; i < 2; ++i) {
        children[i] = ::fork();
        ASSERT_GE(children[i], 0);
        if (children[i] == 0) {
            // Starts as failure, so any exception gives a nonzero exit code. Leaving through _exit
            // keeps the child from running the rest of the test and the destructors of its copy of
            // the fixture.
            int status = 1;
            try {
                FolderSecretStore shared(dir / "secrets");
                KeychainVoiceHistoryKeyStore store(shared, dir / "key.lock");
                test::writeFileForTest(dir / ("key-" + std::to_string(i)),
                                       hexEncode(store.loadOrCreateKey()));
                status = 0;
            } catch (...) {
            }
            ::_exit(status);
        }
    }
    for (pid_t child : children) {
        int status = -1;
        ::waitpid(child, &status, 0);
        ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    }
    const std::string first = test::readFileForTest(dir / "key-0");
    // 32 key bytes written as hex make 64 characters.
    EXPECT_EQ(first.size(), 64u);
    // Comparing inside EXPECT_TRUE means a mismatch prints only the message and not the two keys.
    EXPECT_TRUE(first == test::readFileForTest(dir / "key-1"))
        << "the two processes ended with different keys";
}

} // namespace
} // namespace murla
