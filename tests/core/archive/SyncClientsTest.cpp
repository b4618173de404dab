/*
 * Checks that the sync clients report themselves as unavailable instead of faking success, and
 * that the lazy client puts off building the client it wraps. Each operation returns a task, which
 * failureOf runs to its end on a manual executor before it reads the error case.
 */
#include "core/archive/SyncClients.hpp"

#include "base/async/Executor.hpp"
#include "base/async/TaskHandle.hpp"

#include <gtest/gtest.h>

#include <atomic>

namespace murla {
namespace {

// The executor has to run before result() is asked for, as that call rethrows the error of the
// finished task. On unexpected success the returned case equals the one the iCloud checks expect,
// so there ADD_FAILURE alone makes the test fail.
template <class T> SyncClientError::Case failureOf(Task<T> task) {
    ManualExecutor executor;
    auto handle = spawn(executor, std::move(task));
    executor.runAll();
    try {
        (void)handle.result();
    } catch (const SyncClientError& error) {
        return error.errorCase();
    }
    ADD_FAILURE() << "the operation reported success";
    return SyncClientError::Case::iCloudUnavailable;
}

TEST(SyncClients, NoOperationPretendsToSucceed) {
    using Case = SyncClientError::Case;
    CKCloudKitPrivateSyncClient iCloud(CKCloudKitPrivateSyncClient::defaultContainerIdentifier());
    EXPECT_EQ(iCloud.containerIdentifier(), "iCloud.app.murla.Murla");
    EXPECT_EQ(failureOf(iCloud.accountStatus()), Case::iCloudUnavailable);
    EXPECT_EQ(failureOf(iCloud.fetchSettings()), Case::iCloudUnavailable);
    EXPECT_EQ(failureOf(iCloud.saveSettings({})), Case::iCloudUnavailable);

    APIMurlaServerSyncClient server;
    EXPECT_EQ(failureOf(server.fetchSettings()), Case::serverSyncUnavailable);
    EXPECT_EQ(failureOf(server.putSettings({})), Case::serverSyncUnavailable);

    APICloudVoiceHistoryClient history;
    EXPECT_EQ(failureOf(history.fetchHistory()), Case::voiceHistoryUnavailable);
    EXPECT_EQ(failureOf(history.uploadHistory({})), Case::voiceHistoryUnavailable);
    EXPECT_EQ(failureOf(history.deleteHistory()), Case::voiceHistoryUnavailable);

    EXPECT_STREQ(SyncClientError(Case::iCloudUnavailable).what(),
                 "iCloud sync is not available on Linux.");
}

TEST(SyncClients, TheLazyClientMakesItsClientOnFirstUseOnly) {
    std::atomic<int> made{0};
    // The factory counts its calls. Two different operations follow, and a count of 1 shows that
    // they share one client.
    LazyCloudKitPrivateSyncClient lazy([&] {
        ++made;
        return std::make_shared<CKCloudKitPrivateSyncClient>("iCloud.test");
    });
    EXPECT_EQ(made, 0);
    EXPECT_EQ(failureOf(lazy.fetchSettings()), SyncClientError::Case::iCloudUnavailable);
    EXPECT_EQ(failureOf(lazy.accountStatus()), SyncClientError::Case::iCloudUnavailable);
    EXPECT_EQ(made, 1);

    // Without a factory argument the lazy client must still be able to make a client by itself.
    LazyCloudKitPrivateSyncClient withDefault;
    EXPECT_EQ(failureOf(withDefault.saveSettings({})), SyncClientError::Case::iCloudUnavailable);
}

TEST(SyncClients, AccountStatusesHaveTheirRawValues) {
    EXPECT_EQ(rawValue(CloudKitPrivateSyncAccountStatus::noAccount), "no_account");
    EXPECT_EQ(parseEnum<CloudKitPrivateSyncAccountStatus>("temporarily_unavailable"),
              CloudKitPrivateSyncAccountStatus::temporarilyUnavailable);
    // Raw values match by exact case, and an unknown text gives an empty optional instead of an
    // exception.
    EXPECT_EQ(parseEnum<CloudKitPrivateSyncAccountStatus>("Available"), std::nullopt);
}

} // namespace
} // namespace murla
