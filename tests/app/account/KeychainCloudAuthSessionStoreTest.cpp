/*
 * Runs the session store against an in-memory secret store, so a test can check both what load()
 * returns and the raw secret behind it. Each test first puts the secret store into a condition
 * (empty, filled by hand, locked, timing out), then calls load(), save() or clear(), and may read
 * the item back past the store under test. The secret stores are created inside the tests, so no
 * state passes from one to the next. The rule running through them is that a missing item means no
 * session, while an unreadable one is an error.
 */
#include "app/account/KeychainCloudAuthSessionStore.hpp"

#include "base/Json.hpp"
#include "platform/fake/InMemorySecretStore.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <functional>
#include <string>

namespace murla {
namespace {

using namespace std::chrono_literals;
using StoreError = KeychainCloudAuthSessionStore::KeychainAuthError;

// Most stores below are built without names, so finding their secret under this key is what pins
// the default service and account.
const SecretItemKey kSessionItem{"app.murla.Murla.cloud-auth", "murla.cloud-auth-session"};

// Dereferences the parse result unchecked, so text has to be a valid timestamp literal.
Timestamp keychainTestTime(const char* text) {
    return *parseIso8601Strict(text);
}

// Fills the optional fields too, so that comparing with a fresh call reveals any of them lost on
// the way. The times are whole seconds because saving drops fractions, and a fraction here would
// make that comparison fail.
CloudAuthSession fullKeychainSession() {
    CloudAuthSession session;
    session.token = "access-secret";
    session.tokenType = "Bearer";
    session.refreshToken = "refresh-secret";
    session.userID = "user_1";
    session.email = "ada@example.com";
    session.externalSubject = "sub_1";
    session.provider = "clerk";
    session.sessionID = "sess_1";
    session.generation = Uuid::parse("0f8fad5b-d9cb-469f-a165-70867728950e");
    session.issuedAt = keychainTestTime("2026-03-01T12:00:00Z");
    session.expiresAt = keychainTestTime("2026-03-01T13:00:00Z");
    session.isDev = false;
    return session;
}

// The marker keeps a missing item apart from an item of zero bytes, which reads as an empty
// string.
std::string storedText(InMemorySecretStore& secrets) {
    const auto stored = secrets.stored(kSessionItem);
    return stored ? std::string(asStringView(*stored)) : std::string("<absent>");
}

TEST(KeychainCloudAuthSessionStoreTest, EmptyStoreLoadsNoneClearsAndSavesUnderTheDefaultNames) {
    InMemorySecretStore secrets;
    KeychainCloudAuthSessionStore store(secrets);

    EXPECT_EQ(store.load(), std::nullopt);
    EXPECT_NO_THROW(store.clear());

    store.save(fullKeychainSession());
    EXPECT_EQ(store.load(), fullKeychainSession());
    const OrderedJson stored = parseJson(storedText(secrets));
    // The session was built from lower-case text; the stored form is upper case.
    EXPECT_EQ(stored["generation"], "0F8FAD5B-D9CB-469F-A165-70867728950E");
    EXPECT_EQ(stored["issuedAt"], "2026-03-01T12:00:00Z");
    EXPECT_EQ(stored["isDev"], false);
    // Compact: no whitespace between tokens.
    EXPECT_EQ(storedText(secrets).find(": "), std::string::npos);

    CloudAuthSession next = fullKeychainSession();
    next.token = "access-2";
    store.save(next);
    EXPECT_EQ(store.load(), next);
    // Holds for the first save as well, when there was nothing yet to replace.
    EXPECT_EQ(secrets.addCount(), 0) << "a save replaces, it never adds beside";

    store.clear();
    EXPECT_EQ(store.load(), std::nullopt);
    EXPECT_EQ(secrets.stored(kSessionItem), std::nullopt);
}

TEST(KeychainCloudAuthSessionStoreTest, AbsentFieldsAreLeftOutAndDatesKeepWholeSeconds) {
    InMemorySecretStore secrets;
    KeychainCloudAuthSessionStore store(secrets);
    CloudAuthSession minimal;
    minimal.token = "t";
    minimal.tokenType = "Bearer";
    // 12:00:00.700 has to come back as 12:00:00; rounding to the nearest second would give
    // 12:00:01.
    minimal.issuedAt = keychainTestTime("2026-03-01T12:00:00Z") + 700ms;
    minimal.isDev = true;
    store.save(minimal);

    EXPECT_EQ(
        storedText(secrets),
        R"({"token":"t","tokenType":"Bearer","issuedAt":"2026-03-01T12:00:00Z","isDev":true})");
    const auto loaded = store.load();
    ASSERT_TRUE(loaded);
    EXPECT_EQ(loaded->issuedAt, keychainTestTime("2026-03-01T12:00:00Z"));
    EXPECT_EQ(loaded->refreshToken, std::nullopt);
    EXPECT_EQ(loaded->generation, std::nullopt);
    EXPECT_EQ(loaded->expiresAt, std::nullopt);
}

TEST(KeychainCloudAuthSessionStoreTest, AnItemThatIsNoSessionFailsToLoadAndStays) {
    const struct {
        const char* name;
        std::string secret;
        // Text that does not decode as a session throws DecodingError, while an item of zero bytes
        // throws the store's own error with the decoding case.
        bool decodingError; // else KeychainAuthError::decoding
    } cases[] = {
        {"no isDev", R"({"token":"t","tokenType":"Bearer","issuedAt":"2026-03-01T12:00:00Z"})",
         true},
        {"mistyped isDev",
         R"({"token":"t","tokenType":"Bearer","issuedAt":"2026-03-01T12:00:00Z","isDev":"no"})",
         true},
        {"not JSON", "token=t", true},
        {"empty item", "", false},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.name);
        InMemorySecretStore secrets;
        secrets.put(kSessionItem, Bytes(c.secret.begin(), c.secret.end()));
        KeychainCloudAuthSessionStore store(secrets);
        if (c.decodingError) {
            EXPECT_THROW(store.load(), DecodingError);
        } else {
            try {
                store.load();
                ADD_FAILURE() << "an empty item loaded";
            } catch (const StoreError& error) {
                EXPECT_EQ(error.errorCase(), StoreError::Case::decoding);
            }
        }
        // A failed load must neither delete nor rewrite the item.
        EXPECT_EQ(storedText(secrets), c.secret);
    }
}

TEST(KeychainCloudAuthSessionStoreTest, SecretStoreFailuresAreErrorsNeverNoSession) {
    const std::function<void(KeychainCloudAuthSessionStore&)> operations[] = {
        [](KeychainCloudAuthSessionStore& store) { store.load(); },
        [](KeychainCloudAuthSessionStore& store) { store.save(fullKeychainSession()); },
        [](KeychainCloudAuthSessionStore& store) { store.clear(); },
    };
    for (const auto& operation : operations) {
        InMemorySecretStore secrets;
        // This object lacks required keys such as isDev, so a load() that got as far as decoding
        // would fail for another reason than the lock.
        secrets.put(kSessionItem, Bytes{'{', '}'});
        secrets.setLocked(true);
        KeychainCloudAuthSessionStore store(secrets);
        try {
            operation(store);
            ADD_FAILURE() << "a locked keyring answered";
        } catch (const StoreError& error) {
            EXPECT_EQ(error.errorCase(), StoreError::Case::secretStore);
            EXPECT_EQ(error.storeErrorCase(), SecretStoreError::Case::locked);
            EXPECT_STREQ(error.what(), "keyring is locked");
        }
        EXPECT_EQ(storedText(secrets), "{}") << "a failed call changed the item";
    }

    InMemorySecretStore secrets;
    secrets.failEveryCall(SecretStoreError::Case::timedOut);
    KeychainCloudAuthSessionStore store(secrets);
    try {
        store.save(fullKeychainSession());
        ADD_FAILURE() << "a timed-out save succeeded";
    } catch (const StoreError& error) {
        EXPECT_EQ(error.storeErrorCase(), SecretStoreError::Case::timedOut);
        EXPECT_STREQ(error.what(), "Secret Service did not answer in time");
    }
}

TEST(KeychainCloudAuthSessionStoreTest, StoresShareAnItemByServiceAndAccountOnly) {
    InMemorySecretStore secrets;
    KeychainCloudAuthSessionStore first(secrets);
    KeychainCloudAuthSessionStore second(secrets);
    // Same service, so the account name alone has to keep this item apart.
    KeychainCloudAuthSessionStore otherAccount(secrets, std::string(first.service()), "other");

    first.save(fullKeychainSession());
    EXPECT_EQ(second.load(), fullKeychainSession());
    EXPECT_EQ(otherAccount.load(), std::nullopt);
    otherAccount.clear();
    EXPECT_EQ(second.load(), fullKeychainSession());
}

} // namespace
} // namespace murla
