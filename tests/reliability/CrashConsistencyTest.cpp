// Kills writers at random moments and checks that every store opens afterwards with whole
// content (the old or the new), and that the next open leaves no temp or work files behind.

#include "CrashHarness.hpp"

#include "base/Crypto.hpp"
#include "base/FileSystem.hpp"
#include "base/Json.hpp"
#include "base/Preferences.hpp"
#include "core/models/LocalModelStore.hpp"
#include "core/styles/StyleLabHistory.hpp"

#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <string>

namespace murla {
namespace {

namespace fs = std::filesystem;
using test::CrashScenario;

constexpr int kKills = 100;

// Content whose size changes with the generation, so that a torn write cannot pass for whole.
std::string payloadOf(std::int64_t generation) {
    return std::string(static_cast<std::size_t>(generation * 797 % 20000), 'a' + generation % 26);
}

void expectPayload(std::int64_t generation, const std::string& payload) {
    if (payload != payloadOf(generation)) {
        throw std::runtime_error("torn content at generation " + std::to_string(generation));
    }
}

TEST(CrashConsistency, AtomicFileWrite) {
    auto& files = RealFileSystem::shared();
    const auto document = [](std::int64_t generation) {
        return encodeJson(
            OrderedJson{{"generation", generation}, {"payload", payloadOf(generation)}});
    };
    test::runCrashScenario(
        CrashScenario{
            .prepare =
                [&](const fs::path& folder) {
                    files.writeAtomic(folder / "data.json", document(0));
                },
            .write =
                [&](const fs::path& folder, std::int64_t first) {
                    for (auto generation = first;; ++generation) {
                        files.writeAtomic(folder / "data.json", document(generation));
                    }
                },
            .reopen =
                [&](const fs::path& folder) {
                    files.removeAbandonedTemps(folder / "data.json");
                    const OrderedJson stored = parseJson(files.readFile(folder / "data.json"));
                    const JsonReader reader(stored);
                    const auto generation = reader.requireInt64("generation");
                    expectPayload(generation, reader.requireString("payload"));
                    return generation;
                },
            .expectedEntries = [](const fs::path&) { return std::set<std::string>{"data.json"}; },
        },
        kKills, 17);
}

TEST(CrashConsistency, Preferences) {
    auto& files = RealFileSystem::shared();
    // One key holds the whole state, because each change rewrites the domain once.
    const auto save = [&](const fs::path& file, std::int64_t generation) {
        FilePreferences domain(files, file);
        domain.set("state",
                   PreferenceMap{{"generation", generation}, {"payload", payloadOf(generation)}});
    };
    test::runCrashScenario(
        CrashScenario{
            .prepare = [&](const fs::path& folder) { save(folder / "app.json", 0); },
            .write =
                [&](const fs::path& folder, std::int64_t first) {
                    for (auto generation = first;; ++generation) {
                        save(folder / "app.json", generation);
                    }
                },
            .reopen =
                [&](const fs::path& folder) {
                    const FilePreferences domain(files, folder / "app.json");
                    const auto state = domain.read<PreferenceMap>("state").value.value();
                    const auto generation = *state.at("generation").getIf<std::int64_t>();
                    expectPayload(generation, *state.at("payload").getIf<std::string>());
                    return generation;
                },
            .expectedEntries = [](const fs::path&) { return std::set<std::string>{"app.json"}; },
        },
        kKills, 23);
}

TEST(CrashConsistency, ModelStoreInstallAndManifest) {
    // Model ids and versions repeat, so installations also replace files the manifest names.
    const auto entryFor = [](std::int64_t generation, const std::string& contents) {
        return ModelRegistryEntry("m" + std::to_string(generation % 2), "qwen2.5", "rewrite",
                                  "v" + std::to_string(generation % 3), "https://models.example/f",
                                  crypto::sha256Hex(contents),
                                  static_cast<std::int64_t>(contents.size()), 1024);
    };
    const auto contentsOf = [](std::int64_t generation) {
        return std::to_string(generation) + "\n" + payloadOf(generation);
    };
    const auto install = [&](const fs::path& folder, std::int64_t generation) {
        const LocalModelStore store(folder);
        const fs::path download = folder.parent_path() / "downloads" / "part";
        fs::create_directories(download.parent_path());
        const std::string contents = contentsOf(generation);
        std::ofstream(download, std::ios::binary | std::ios::trunc) << contents;
        const auto entry = entryFor(generation, contents);
        store.installDownloadedModel(entry, download, store.localPath(entry));
    };
    test::runCrashScenario(
        CrashScenario{
            .prepare = [&](const fs::path& folder) { install(folder, 0); },
            .write =
                [&](const fs::path& folder, std::int64_t first) {
                    for (auto generation = first;; ++generation) {
                        install(folder, generation);
                    }
                },
            .reopen =
                [&](const fs::path& folder) {
                    const LocalModelStore store(folder);
                    (void)store.pruneOrphanedModelFiles();
                    // The next installation clears the work files of one that died.
                    const std::string probe = "probe";
                    const ModelRegistryEntry probeEntry("probe", "qwen2.5", "rewrite", "1",
                                                        "https://models.example/p",
                                                        crypto::sha256Hex(probe), 5, 1);
                    const fs::path download = folder.parent_path() / "probe-download";
                    std::ofstream(download, std::ios::binary | std::ios::trunc) << probe;
                    store.installDownloadedModel(probeEntry, download, store.localPath(probeEntry));
                    std::int64_t newest = -1;
                    for (const auto& record : store.loadManifest().records) {
                        if (record.id == "probe") {
                            continue;
                        }
                        const std::string contents =
                            RealFileSystem::shared().readFile(store.filePath(record));
                        if (crypto::sha256Hex(contents) != record.sha256.str()) {
                            throw std::runtime_error("a named model file does not match");
                        }
                        const auto generation = static_cast<std::int64_t>(
                            std::stoll(contents.substr(0, contents.find('\n'))));
                        expectPayload(generation, contents.substr(contents.find('\n') + 1));
                        newest = std::max(newest, generation);
                    }
                    return newest;
                },
            .expectedEntries =
                [](const fs::path& folder) {
                    std::set<std::string> entries{"manifest.json", ".store.lock"};
                    for (const auto& record : LocalModelStore(folder).loadManifest().records) {
                        entries.insert(record.relativePath.str());
                    }
                    return entries;
                },
        },
        kKills, 29);
}

TEST(CrashConsistency, StyleLabHistoryAppend) {
    const auto exampleOf = [](std::int64_t generation) {
        StyleLabExample example;
        example.id = Uuid::random();
        example.createdAt =
            timestampFromUnixSeconds(1'800'000'000.0 + static_cast<double>(generation));
        example.modelDescription = "local";
        example.originalText = std::to_string(generation);
        example.revisedText = payloadOf(generation);
        return example;
    };
    const auto storeIn = [](const fs::path& folder) {
        return StyleLabHistoryStore(folder / "StyleLabHistory.json", RealFileSystem::shared());
    };
    test::runCrashScenario(
        CrashScenario{
            .prepare = [&](const fs::path& folder) { storeIn(folder).append(exampleOf(0)); },
            .write =
                [&](const fs::path& folder, std::int64_t first) {
                    auto store = storeIn(folder);
                    for (auto generation = first;; ++generation) {
                        store.append(exampleOf(generation));
                    }
                },
            .reopen =
                [&](const fs::path& folder) {
                    std::int64_t newest = -1;
                    for (const auto& example : storeIn(folder).load()) {
                        const auto generation =
                            static_cast<std::int64_t>(std::stoll(example.originalText.str()));
                        expectPayload(generation, example.revisedText.str());
                        newest = std::max(newest, generation);
                    }
                    return newest;
                },
            .expectedEntries =
                [](const fs::path&) {
                    return std::set<std::string>{"StyleLabHistory.json",
                                                 "StyleLabHistory.json.lock"};
                },
        },
        kKills, 31);
}

} // namespace
} // namespace murla
