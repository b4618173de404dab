#include "core/account/AccountSettingsCache.hpp"
#include "base/Json.hpp"
#include "core/account/OwnerStorageID.hpp"

#include "base/Crypto.hpp"

#include <gtest/gtest.h>

#include <set>
#include <string>

namespace murla {
namespace {

using Mode = DictationPostProcessingMode;

constexpr const char* kLocalID = "96779c891b4d7f0e822cce1e87e319eccb45909c33df0b5c692cc04790e6cd22";

TEST(OwnerStorageIDTest, HashesNamespaceKindProviderAndSubjectSeparatedByNul) {
    EXPECT_EQ(AccountSettingsOwnerScope::local().storageID(), kLocalID);
    EXPECT_EQ(hashedOwnerID("ns", "kind", std::string(" Clerk\n"), "sub"),
              crypto::sha256Hex(std::string("ns\0kind\0clerk\0sub", 17)));
}

TEST(OwnerStorageIDTest, ProviderIsNormalisedButSubjectIsNot) {
    const auto id = [](std::optional<std::string> provider, std::string subject) {
        return AccountSettingsOwnerScope::authenticated(provider, subject).storageID();
    };
    EXPECT_EQ(id(" Clerk\n", "user:1"), id("clerk", "user:1"));
    EXPECT_EQ(id(std::nullopt, "user:1"), id("unknown", "user:1"));
    EXPECT_NE(id("   ", "user:1"), id(std::nullopt, "user:1"));
    EXPECT_EQ(id("   ", "user:1"), id("", "user:1"));

    const std::set<std::string> distinct = {id("clerk", "user:a"), id("clerk", "User:a"),
                                            id("clerk", " user:a"), id("clerk", "user:a ")};
    EXPECT_EQ(distinct.size(), 4u);
    for (const auto& storageID : distinct) {
        EXPECT_EQ(storageID.size(), 64u);
        EXPECT_EQ(storageID.find_first_not_of("0123456789abcdef"), std::string::npos);
    }
    EXPECT_NE(AccountSettingsOwnerScope::authenticated(std::nullopt, "this-installation"),
              AccountSettingsOwnerScope::local());
}

class AccountSettingsCacheTest : public ::testing::Test {
protected:
    InMemoryPreferences defaults;
    UserDefaultsAccountSettingsCache cache{defaults};
    const AccountSettingsOwnerScope& local = AccountSettingsOwnerScope::local();
    AccountSettingsOwnerScope account = AccountSettingsOwnerScope::authenticated("clerk", "user:7");

    void store(const AccountSettingsOwnerScope& owner, const std::string& json) {
        defaults.set(cache.keyFor(owner), toBytes(json));
    }
};

TEST_F(AccountSettingsCacheTest, EntriesAreDataUnderThePrefixedStorageID) {
    EXPECT_EQ(cache.keyFor(local), std::string("murla.account-settings.v1.") + kLocalID);

    cache.save(AccountSettingsCacheEntry(Mode::native, std::nullopt, false), local);
    const auto stored = defaults.data(cache.keyFor(local));
    ASSERT_TRUE(stored);
    const OrderedJson json = parseJson(toString(*stored));
    EXPECT_FALSE(json.contains("revision"));
    EXPECT_EQ(json.at("postProcessingMode"), "native");
    EXPECT_EQ(json.at("needsSync"), false);

    cache.save(AccountSettingsCacheEntry(Mode::pure, 9, true), account);
    EXPECT_EQ(cache.load(account), AccountSettingsCacheEntry(Mode::pure, 9, true));
    EXPECT_EQ(cache.load(local), AccountSettingsCacheEntry(Mode::native, std::nullopt, false));
}

TEST_F(AccountSettingsCacheTest, LoadingReadsDefaultsAndClampsRevision) {
    struct Case {
        const char* stored;
        std::optional<AccountSettingsCacheEntry> expected;
    };
    const std::vector<Case> cases = {
        {R"({"postProcessingMode":"fix"})", AccountSettingsCacheEntry(Mode::fix, {}, false)},
        {R"({"postProcessingMode":"fix","revision":-5})",
         AccountSettingsCacheEntry(Mode::fix, 0, false)},
        {R"({"postProcessingMode":"pure","revision":null,"needsSync":null})",
         AccountSettingsCacheEntry(Mode::pure, {}, false)},
        {R"({"postProcessingMode":"Fix"})", std::nullopt},
        {R"({"revision":3})", std::nullopt},
        {R"({"postProcessingMode":"fix","needsSync":"yes"})", std::nullopt},
        {R"(not json)", std::nullopt},
    };
    for (const Case& c : cases) {
        store(account, c.stored);
        EXPECT_EQ(cache.load(account), c.expected) << c.stored;
    }
    EXPECT_EQ(AccountSettingsCacheEntry(Mode::fix, -1, true).revision, 0);
}

TEST_F(AccountSettingsCacheTest, OtherKindsAndClearLeaveOthersAlone) {
    defaults.set(cache.keyFor(account), R"({"postProcessingMode":"fix"})");
    EXPECT_FALSE(cache.load(account)); // text, not data
    cache.save(AccountSettingsCacheEntry(Mode::native, 2, false), account);
    EXPECT_EQ(cache.load(account)->postProcessingMode, Mode::native);

    cache.save(AccountSettingsCacheEntry(Mode::pure, std::nullopt, false), local);
    const auto keysBefore = defaults.keys();
    cache.clear(AccountSettingsOwnerScope::authenticated("clerk", "someone-else"));
    EXPECT_EQ(defaults.keys(), keysBefore);
    cache.clear(account);
    EXPECT_FALSE(cache.load(account));
    EXPECT_TRUE(cache.load(local));
}

} // namespace
} // namespace murla
