// The real program started on folders whose files were damaged: it starts, says what it set
// aside, and keeps everything else.

#include "e2e/E2eCase.hpp"

#include "app/account/MacCloudAuthCoordinationStore.hpp"
#include "app/onboarding/MacOnboardingStep.hpp"
#include "core/storage/KeychainVoiceHistoryKeyStore.hpp"
#include "core/storage/RewriteHistoryStore.hpp"
#include "core/storage/UsageLedger.hpp"
#include "core/storage/VoiceSessionHistoryStore.hpp"
#include "core/styles/StyleLabHistory.hpp"
#include "platform/linux/LibsecretSecretStore.hpp"
#include "support/TempDir.hpp"
#include "support/desktop/DesktopTestSupport.hpp"

#include <X11/keysym.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

namespace murla::e2e {
namespace {

namespace fs = std::filesystem;

class DamagedFilesFaultTest : public E2eCase {
protected:
    fs::path preferencesFile() const {
        return paths().preferencesDir() / (std::string(kStandardPreferencesDomain) + ".json");
    }

    // The damaged bytes are still on disk: in the file itself or in a dated copy beside it.
    static bool keptSomewhere(const fs::path& file, const std::string& damage) {
        if (!fs::exists(file.parent_path())) {
            return false;
        }
        for (const auto& entry : fs::directory_iterator(file.parent_path())) {
            const std::string name = entry.path().filename().string();
            if ((name == file.filename().string() ||
                 name.starts_with(file.filename().string() + ".corrupt-")) &&
                entry.is_regular_file() && test::readFileForTest(entry.path()) == damage) {
                return true;
            }
        }
        return false;
    }

    // The voice session history as the program keeps it, read with the key it keeps in the
    // keyring.
    std::vector<VoiceSessionMetadata> voiceHistory() {
        LibsecretSecretStore secrets;
        KeychainVoiceHistoryKeyStore keys(secrets,
                                          KeychainVoiceHistoryKeyStore::defaultLockFile(paths()));
        VoiceSessionHistoryStore store(VoiceSessionHistoryStore::defaultFile(paths()),
                                       RealFileSystem::shared(),
                                       [&keys] { return keys.loadOrCreateKey(); });
        return store.load();
    }
};

// Well-formed JSON whose first member holds `levels` arrays one inside the other, with `rest` (more
// members) after it: a reader that built the whole tree would walk it when the rest moves it.
std::string deeplyNested(const std::string& firstKey, std::size_t levels, const std::string& rest) {
    return "{\"" + firstKey + "\": " + std::string(levels, '[') + std::string(levels, ']') + ", " +
           rest + "}";
}

std::string randomBytes(std::size_t size) {
    std::string bytes(size, '\0');
    std::uint32_t state = 2463534242U;
    for (char& byte : bytes) {
        state ^= state << 13U;
        state ^= state >> 17U;
        state ^= state << 5U;
        byte = static_cast<char>(state & 0xFFU);
    }
    return bytes;
}

TEST_F(DamagedFilesFaultTest, ADamagedSettingsFileIsSetAsideAndTheProgramStartsOnDefaults) {
    std::string deep;
    for (int level = 0; level < 100'000; ++level) {
        deep += "{\"map\": {\"k\": ";
    }
    struct Damage {
        const char* name;
        std::string contents;
    };
    const std::vector<Damage> damages = {
        {"truncated", "{\"values\": {\"murla.onboarding.completedAt\": {\"date\": \"2026-"},
        {"the wrong shape", "{\"values\": [1, 2, 3], \"version\": 1}"},
        {"50 MB of random bytes", randomBytes(50U << 20U)},
        {"deeply nested", "{\"version\": 1, \"values\": {\"k\": " + deep},
        {"deeply nested and complete", deeplyNested("values", 200'000, "\"version\": 1")},
    };
    for (const Damage& damage : damages) {
        SCOPED_TRACE(damage.name);
        preferences().set("murla.apiBaseURL", api_->baseURL());
        domains_ = std::make_unique<FilePreferenceDomains>(paths());
        test::writeFileForTest(preferencesFile(), damage.contents);

        MurlaProcess& program = startReady();
        ASSERT_TRUE(program.running()) << program.standardError();
        const auto said = program.waitForLineWith(
            {"[lifecycle]", "is damaged and was not loaded", "started with default settings"}, 5s);
        EXPECT_TRUE(said) << program.standardError();
        stopCleanly();
        // On defaults the program asks the real API, which the trap refused: that is no fault.
        foreignHosts_.forgetAttempts();

        int mentions = 0;
        for (const std::string& line : program.lines()) {
            mentions += line.find("is damaged and was not loaded") != std::string::npos ? 1 : 0;
        }
        EXPECT_EQ(mentions, 1) << program.standardError();
        EXPECT_TRUE(keptSomewhere(preferencesFile(), damage.contents));
        // The fresh file is the program's own and reads back.
        FilePreferenceDomains reloaded(paths());
        EXPECT_NO_THROW(reloaded.standard());
        fs::remove_all(paths().preferencesDir());
    }
}

// Each store the program opens at start-up, damaged in turn (random bytes, then JSON nested far
// past what any reader takes): the program starts and gets its hot keys, the damaged bytes are
// kept (where they were or set aside), and the settings stay.
TEST_F(DamagedFilesFaultTest, EveryStoreOpenedAtStartUpSurvivesItsFileBeingDamaged) {
    const AppPaths where = paths();
    struct Store {
        const char* name;
        fs::path file;
        // The voice history and the Style Lab history do not keep an undecodable file.
        bool keepsItsDamage;
    };
    const std::vector<Store> stores = {
        {"voice history", VoiceSessionHistoryStore::defaultFile(where), false},
        {"rewrite history", RewriteHistoryStore(where).fileURL(), true},
        {"usage ledger", UsageLedgerStore::defaultFile(where), true},
        {"Style Lab history", StyleLabHistoryStore::defaultFilePath(where), false},
        {"session coordination",
         where.dataHome / kApplicationId / std::string(MacCloudAuthCoordinationStore::kFolderName) /
             std::string(MacCloudAuthCoordinationStore::kStateFileName),
         true},
    };
    seedLocalDictation();
    struct Damage {
        const char* name;
        std::string bytes;
    };
    const std::vector<Damage> damages = {
        {"random bytes", randomBytes(64U << 10U)},
        {"deeply nested", deeplyNested("entries", 200'000, "\"version\": 1")},
    };
    for (const Damage& damage : damages) {
        SCOPED_TRACE(damage.name);
        for (const auto& [name, file, keepsItsDamage] : stores) {
            SCOPED_TRACE(name);
            test::writeFileForTest(file, damage.bytes);

            MurlaProcess& program = startReady();
            ASSERT_TRUE(program.running()) << program.standardError();
            stopCleanly();

            if (keepsItsDamage) {
                EXPECT_TRUE(keptSomewhere(file, damage.bytes)) << file;
            }
            FilePreferenceDomains reloaded(paths());
            EXPECT_TRUE(reloaded.standard().contains(kOnboardingCompletedAtKey));
            for (const auto& entry : fs::directory_iterator(file.parent_path())) {
                if (entry.path().filename().string().starts_with(file.filename().string())) {
                    fs::remove(entry.path());
                }
            }
        }
    }
}

// A settings file damaged after a dictation was kept with its recording: the start that sets it
// aside and the one after it (which reads the defaults the first one saved) keep the history and
// the recording, though the history reads as off on defaults.
TEST_F(DamagedFilesFaultTest, ADamagedSettingsFileCostsNoVoiceHistoryOrRecording) {
    using test::eventually;
    seedLocalDictation();
    preferences().set("murla.voiceHistory.enabled", true);
    preferences().set("murla.voiceHistory.audioRetentionEnabled", true);
    const std::string valid = test::readFileForTest(preferencesFile());

    MurlaProcess& dictating = startReady();
    pressHotKey(XK_d);
    ASSERT_TRUE(dictating.waitForLineWith({"[lifecycle]", "stage=recording_started"}, 20s))
        << dictating.standardError();
    playIntoMicrophone(speakPhrase(root_.path(), "Hello there, this is a dictation test."));
    pressHotKey(XK_d);
    std::vector<VoiceSessionMetadata> history;
    ASSERT_TRUE(eventually(
        [&] {
            history = voiceHistory();
            return history.size() == 1 &&
                   history.front().durableStage == DurableDictationStage::ready;
        },
        60s))
        << dictating.standardError();
    stopCleanly();
    history = voiceHistory();
    ASSERT_EQ(history.size(), 1U);
    ASSERT_TRUE(history.front().rawAudioRetained);
    ASSERT_TRUE(history.front().audioFilePath);
    const fs::path recording = history.front().audioFilePath->str();
    ASSERT_TRUE(fs::is_regular_file(recording)) << recording;
    const std::string recorded = test::readFileForTest(recording);
    const fs::path historyFile = VoiceSessionHistoryStore::defaultFile(paths());
    const std::string stored = test::readFileForTest(historyFile);

    // A valid file kept elsewhere, for the link that stands in the file's place.
    const fs::path elsewhere = root_.path() / "elsewhere" / "settings.json";
    test::writeFileForTest(elsewhere, valid);
    struct Damage {
        const char* name;
        std::function<void(const fs::path&)> make;
    };
    const std::vector<Damage> damages = {
        {"truncated",
         [&](const fs::path& file) { test::writeFileForTest(file, valid.substr(0, 40)); }},
        {"zero-filled",
         [&](const fs::path& file) {
             test::writeFileForTest(file, std::string(valid.size(), '\0'));
         }},
        {"random bytes",
         [](const fs::path& file) { test::writeFileForTest(file, randomBytes(4096)); }},
        {"empty", [](const fs::path& file) { test::writeFileForTest(file, ""); }},
        {"a folder in its place", [](const fs::path& file) { fs::create_directories(file / "x"); }},
        {"a link in its place", [&](const fs::path& file) { fs::create_symlink(elsewhere, file); }},
    };
    for (const Damage& damage : damages) {
        SCOPED_TRACE(damage.name);
        fs::remove_all(paths().preferencesDir());
        fs::create_directories(paths().preferencesDir());
        damage.make(preferencesFile());
        domains_ = std::make_unique<FilePreferenceDomains>(paths());

        for (const char* start : {"the start that sets it aside", "the start after it"}) {
            SCOPED_TRACE(start);
            MurlaProcess& program = startReady();
            ASSERT_TRUE(program.running()) << program.standardError();
            if (std::string_view(start) == "the start that sets it aside") {
                EXPECT_TRUE(
                    program.waitForLineWith({"[lifecycle]", "started with default settings",
                                             "The voice history and its recordings were kept."},
                                            5s))
                    << program.standardError();
            }
            stopCleanly();
            // On defaults the program asks the real API, which the trap refused: that is no fault.
            foreignHosts_.forgetAttempts();

            EXPECT_EQ(test::readFileForTest(historyFile), stored) << "the history was rewritten";
            ASSERT_TRUE(fs::is_regular_file(recording)) << "the recording is gone";
            EXPECT_EQ(test::readFileForTest(recording), recorded);
            const auto kept = voiceHistory();
            ASSERT_EQ(kept.size(), 1U);
            EXPECT_EQ(kept.front().sessionID, history.front().sessionID);
            EXPECT_TRUE(kept.front().rawAudioRetained);
        }
        EXPECT_TRUE(fs::is_regular_file(elsewhere));
        EXPECT_EQ(test::readFileForTest(elsewhere), valid);
    }
}

} // namespace
} // namespace murla::e2e
