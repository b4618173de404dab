// Kills writers at random moments and checks that every store opens afterwards with whole
// content (the old or the new), and that the next open leaves no temp or work files behind.

#include "CrashHarness.hpp"

#include "base/Crypto.hpp"
#include "base/FileSystem.hpp"
#include "base/Json.hpp"
#include "base/Preferences.hpp"
#include "core/models/LocalModelStore.hpp"
#include "core/storage/PendingCloudVoiceJobStore.hpp"
#include "core/storage/RewriteHistoryStore.hpp"
#include "core/storage/UsageLedger.hpp"
#include "core/storage/VoiceSessionHistoryStore.hpp"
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
    // Generation 0 is empty, 1 is 797 times 'b', 25 is 19925 times 'z', and 26 wraps round to 722
    // times 'a'. The generation must not be negative: the remainder would be negative too, and the
    // cast would turn it into a huge size.
    return std::string(static_cast<std::size_t>(generation * 797 % 20000), 'a' + generation % 26);
}

// The generation comes from the same stored data as the payload, so the check proves that the two
// belong together. An older but whole generation passes here; how recent it is can be judged only
// from the number that reopen returns.
void expectPayload(std::int64_t generation, const std::string& payload) {
    if (payload != payloadOf(generation)) {
        throw std::runtime_error("torn content at generation " + std::to_string(generation));
    }
}

// For stores that keep many records in one file: small enough that hundreds stay cheap to
// rewrite, still different in size from one generation to the next.
std::string smallPayloadOf(std::int64_t generation) {
    // Generation 10 gives 370 times 'k' and 11 gives 407 % 400 = 7 times 'l', so neighbours differ
    // in both length and letter. The longest payload has 399 characters.
    return std::string(static_cast<std::size_t>(generation * 37 % 400), 'a' + generation % 26);
}

void expectSmallPayload(std::int64_t generation, const std::string& payload) {
    if (payload != smallPayloadOf(generation)) {
        throw std::runtime_error("torn record at generation " + std::to_string(generation));
    }
}

// Works on the path text alone, so it also names files that do not exist. With folder "/t/s", the
// path "/t/s/in/take.wav" becomes "in/take.wav".
std::string relativeTo(const fs::path& folder, const fs::path& path) {
    return path.lexically_relative(folder).string();
}

// Constant, so that the store opened after a kill is given the same key as the one that wrote the
// file.
const Bytes kStoreKey(32, 7);
// Fixed rather than read from the clock. Records add their generation to it in seconds, so a later
// generation has a later time, whichever process wrote it.
const Timestamp kBaseTime = Timestamp(std::chrono::seconds(1'800'000'000));

// The simplest case of the pattern the other scenarios follow. prepare stores generation 0, so
// there is whole content before the first kill. write goes on from the generation it is given,
// reopen checks what it finds and returns the newest generation, and expectedEntries names the
// files that may remain.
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
                    // There is no exit condition: the loop runs until the process is killed or a
                    // write throws. The same holds for the write loops of the other scenarios.
                    for (auto generation = first;; ++generation) {
                        files.writeAtomic(folder / "data.json", document(generation));
                    }
                },
            .reopen =
                [&](const fs::path& folder) {
                    // A kill during writeAtomic can leave a temp file beside the document.
                    // expectedEntries allows data.json alone, so the leftover has to be cleared
                    // here.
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
        // Each save builds its own domain object, so no object carries state from one generation
        // to the next.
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
                    // prepare has saved generation 0, so the state must be present after any kill.
                    // A missing one is a failure, not a fresh start.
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
        // Two ids and three versions give six combinations: generation 0 is m0 v0, 1 is m1 v1, 2
        // is m0 v2, 3 is m1 v0, 4 is m0 v1, 5 is m1 v2, and 6 is m0 v0 again. Hash and size come
        // from the contents, so generation 6 has the id and version of generation 0 but different
        // bytes.
        return ModelRegistryEntry("m" + std::to_string(generation % 2), "qwen2.5", "rewrite",
                                  "v" + std::to_string(generation % 3), "https://models.example/f",
                                  crypto::sha256Hex(contents),
                                  static_cast<std::int64_t>(contents.size()), 1024);
    };
    const auto contentsOf = [](std::int64_t generation) {
        // The number on the first line lets reopen learn the generation from the model file
        // itself, without trusting the manifest for it.
        return std::to_string(generation) + "\n" + payloadOf(generation);
    };
    const auto install = [&](const fs::path& folder, std::int64_t generation) {
        const LocalModelStore store(folder);
        // The download lies beside the store's folder, not in it, so one cut short by a kill does
        // not add an entry to the store.
        const fs::path download = folder.parent_path() / "downloads" / "part";
        fs::create_directories(download.parent_path());
        const std::string contents = contentsOf(generation);
        // The stream is a temporary that is destroyed at the end of this statement. That flushes
        // and closes the file before the installation reads it.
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
                    // The hash and the size of 5 match the word "probe", so the entry describes
                    // its download correctly. The id differs from m0 and m1, so the probe does not
                    // take the place of a record under test.
                    const ModelRegistryEntry probeEntry("probe", "qwen2.5", "rewrite", "1",
                                                        "https://models.example/p",
                                                        crypto::sha256Hex(probe), 5, 1);
                    const fs::path download = folder.parent_path() / "probe-download";
                    std::ofstream(download, std::ios::binary | std::ios::trunc) << probe;
                    store.installDownloadedModel(probeEntry, download, store.localPath(probeEntry));
                    // Stays at -1 if the manifest names nothing but the probe, which is below
                    // every generation ever installed, including the 0 from prepare.
                    std::int64_t newest = -1;
                    for (const auto& record : store.loadManifest().records) {
                        // The probe's file holds no generation number, so std::stoll below would
                        // throw on it.
                        if (record.id == "probe") {
                            continue;
                        }
                        const std::string contents =
                            RealFileSystem::shared().readFile(store.filePath(record));
                        // The manifest and the model file are separate files, so a kill between
                        // their updates could pair an old hash with new bytes. The payload check
                        // alone would not notice, because the file would be whole.
                        if (crypto::sha256Hex(contents) != record.sha256.str()) {
                            throw std::runtime_error("a named model file does not match");
                        }
                        // Only the first newline separates number and payload. Generation 0 is
                        // stored as "0" and a newline, and the part after it is the empty payload
                        // expected for 0.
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
                    // Which models are installed depends on when the kills came, so the names are
                    // taken from the manifest. The probe's file is among them, as reopen has
                    // installed it by then.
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
        // originalText carries the generation in decimal and revisedText the payload that belongs
        // to it, so each example can be checked on its own after loading.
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
                    // One store object serves the whole loop, so the appends also run on whatever
                    // state it keeps between them. reopen builds a new one and sees only what
                    // reached the disk.
                    auto store = storeIn(folder);
                    for (auto generation = first;; ++generation) {
                        store.append(exampleOf(generation));
                    }
                },
            .reopen =
                [&](const fs::path& folder) {
                    std::int64_t newest = -1;
                    // Every example loaded is checked, not just the newest, since damage to an
                    // older one would count as well. An empty history returns -1, below the
                    // generation 0 that prepare appended.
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
                    // The lock file may stay next to the history. Any other name counts as a
                    // leftover.
                    return std::set<std::string>{"StyleLabHistory.json",
                                                 "StyleLabHistory.json.lock"};
                },
        },
        kKills, 31);
}

// The pending cloud dictations: a registry entry and its staged recording go together. After a
// kill, every job the next open keeps has its audio, whole, and no staged file is left that no
// job names.
TEST(CrashConsistency, PendingCloudDictationRegistryAndStagedAudio) {
    const CloudVoiceOwnerScope owner = CloudVoiceOwnerScope::authenticated("clerk", "user:1");
    const auto requestOf = [](std::int64_t generation) {
        // Gives the id the shape of a UUID with the generation in its last 12 digits: 17 becomes
        // "00000000-0000-4000-8000-000000000017". The generation must have at most 12 digits, or
        // the subtraction wraps round to a huge count of zeros.
        const std::string digits = std::to_string(generation);
        return "00000000-0000-4000-8000-" + std::string(12 - digits.size(), '0') + digits;
    };
    const auto generationOf = [](const std::string& requestID) {
        // The fixed part of the id is 24 characters long, so this reads the 12 digits after it.
        // The leading zeros do no harm, as std::stoll reads base 10 by default: "000000000017" is
        // 17.
        return static_cast<std::int64_t>(std::stoll(requestID.substr(24)));
    };
    const auto storeIn = [](const fs::path& folder) {
        return std::make_unique<PendingCloudVoiceJobStore>(
            folder / "pending", RealFileSystem::shared(), [] { return kStoreKey; });
    };
    const auto stage = [&](PendingCloudVoiceJobStore& store, const fs::path& folder,
                           std::int64_t generation) {
        auto& files = RealFileSystem::shared();
        files.createDirectories(folder / "in");
        // The same input file is replaced for each generation, so the staged audio must be whole
        // in its own right and cannot be made good from here later.
        files.writeAtomic(folder / "in" / "take.wav", payloadOf(generation));
        PendingCloudVoiceJob fields;
        fields.ownerScopeID = owner.id();
        fields.clientRequestID = requestOf(generation);
        fields.sessionID = Uuid::random();
        fields.createdAt = kBaseTime + std::chrono::seconds(generation);
        // A year after the base time, while staging, removing and loading all pass kBaseTime as
        // the current time. No job expires during the test, so a missing one cannot be explained
        // that way.
        fields.expiresAt = kBaseTime + std::chrono::hours(24 * 365);
        fields.apiBaseURL = "https://api.murla.app";
        fields.durationSeconds = 3;
        // payloadOf returns the same string for the same generation, so this is the size of the
        // file just written.
        fields.byteSize = static_cast<std::int64_t>(payloadOf(generation).size());
        store.stageAudioJob(PendingCloudVoiceJob::make(fields), folder / "in" / "take.wav", owner,
                            true, kBaseTime);
    };
    test::runCrashScenario(
        CrashScenario{
            .prepare = [&](const fs::path& folder) { stage(*storeIn(folder), folder, 0); },
            .write =
                [&](const fs::path& folder, std::int64_t first) {
                    auto store = storeIn(folder);
                    for (auto generation = first;; ++generation) {
                        stage(*store, folder, generation);
                        // Uploaded two generations back: its job and its audio go.
                        if (generation >= 2) {
                            // Brings removal under the kills as well. Once generation 5 is staged,
                            // 3 is removed and 4 and 5 stay.
                            store->remove(requestOf(generation - 2), owner, true, kBaseTime);
                        }
                    }
                },
            .reopen =
                [&](const fs::path& folder) {
                    // The input file belongs to the test and not to the store, so its temp file is
                    // cleared here. What a kill leaves inside the store is for the store's own
                    // open to deal with.
                    RealFileSystem::shared().removeAbandonedTemps(folder / "in" / "take.wav");
                    auto store = storeIn(folder);
                    std::int64_t newest = -1;
                    std::set<std::string> named;
                    for (const auto& job : store->load(owner, kBaseTime)) {
                        // The generation comes from the registry entry and the bytes from the
                        // audio file, so a job that points to another job's recording fails the
                        // payload check.
                        const auto generation = generationOf(job.clientRequestID);
                        if (!job.audioFileName) {
                            throw std::runtime_error("a job without its audio");
                        }
                        named.insert(*job.audioFileName);
                        expectPayload(generation, RealFileSystem::shared().readFile(
                                                      store->audioPath(*job.audioFileName, owner)));
                        newest = std::max(newest, generation);
                    }
                    // The folder is looked at only after load, when the open has had its chance to
                    // drop recordings without a job. Together with the loop above this checks both
                    // directions: each job has its audio, and each audio file has its job.
                    const fs::path audio = folder / "pending" / owner.id() / "audio";
                    if (fs::exists(audio)) {
                        for (const auto& entry : fs::directory_iterator(audio)) {
                            if (!named.count(entry.path().filename().string())) {
                                throw std::runtime_error("orphaned audio after the open");
                            }
                        }
                    }
                    return newest;
                },
            .expectedEntries =
                [&](const fs::path& folder) {
                    // The lock two copies of the program take around a registry's rewrite stays.
                    std::set<std::string> entries{"in/take.wav", "pending/registries.lock"};
                    const fs::path owned = folder / "pending" / owner.id();
                    if (fs::exists(owned)) {
                        // The names of the staged files are not known in advance, so every file
                        // found under the owner's folder is accepted here. Orphaned audio is
                        // caught in reopen instead.
                        for (const auto& entry : fs::recursive_directory_iterator(owned)) {
                            if (!entry.is_directory()) {
                                entries.insert(relativeTo(folder, entry.path()));
                            }
                        }
                        // Added by name even if the walk did not find it, so that a registry that
                        // has vanished shows up as a missing entry.
                        entries.insert(relativeTo(folder, owned / "registry.json"));
                    }
                    return entries;
                },
        },
        kKills, 37);
}

TEST(CrashConsistency, VoiceSessionHistory) {
    const auto recordOf = [](std::int64_t generation) {
        VoiceSessionMetadata record;
        record.sessionID = Uuid::random();
        record.endedAt = kBaseTime + std::chrono::seconds(generation);
        record.startedAt = record.endedAt - std::chrono::seconds(5);
        // The duration is used to carry the generation, and cloudJobID carries the payload. The
        // duration therefore does not agree with the 5 seconds between start and end.
        record.durationSeconds = generation;
        record.cloudJobID = Text(smallPayloadOf(generation));
        return VoiceSessionMetadata::make(record, std::nullopt, std::nullopt);
    };
    const auto storeIn = [](const fs::path& folder) {
        return std::make_unique<VoiceSessionHistoryStore>(
            folder / "history.json", RealFileSystem::shared(), [] { return kStoreKey; });
    };
    test::runCrashScenario(
        CrashScenario{
            .prepare =
                [&](const fs::path& folder) { storeIn(folder)->upsert(recordOf(0), 200, {}); },
            .write =
                [&](const fs::path& folder, std::int64_t first) {
                    auto store = storeIn(folder);
                    for (auto generation = first;; ++generation) {
                        store->upsert(recordOf(generation), 200, std::nullopt);
                    }
                },
            .reopen =
                [&](const fs::path& folder) {
                    std::int64_t newest = -1;
                    for (const auto& record : storeIn(folder)->load()) {
                        const auto generation = record.durationSeconds;
                        // A missing id is read as empty text. That passes only where the expected
                        // payload is empty, at generation 0 and the multiples of 400; at any other
                        // generation a lost field is reported as torn.
                        expectSmallPayload(generation, record.cloudJobID.value_or(Text()).str());
                        newest = std::max(newest, generation);
                    }
                    return newest;
                },
            .expectedEntries =
                [](const fs::path&) { return std::set<std::string>{"history.json"}; },
        },
        kKills, 41);
}

TEST(CrashConsistency, UsageLedger) {
    const auto eventOf = [](std::int64_t generation) {
        UsageLedgerEvent event;
        event.id = Uuid::random();
        event.date = kBaseTime + std::chrono::seconds(generation);
        event.kind = "rewrite.completed";
        // The word estimate carries the generation that reopen reads back, and errorClass carries
        // the payload checked against it.
        event.wordEstimate = generation;
        // The same formula as the length of smallPayloadOf, so the count agrees with the text
        // below: generation 12 gives 444 % 400 = 44 for both.
        event.inputCharacterCount = generation * 37 % 400;
        event.errorClass = smallPayloadOf(generation);
        return UsageLedgerEvent::make(event);
    };
    const auto storeIn = [](const fs::path& folder) {
        return std::make_unique<UsageLedgerStore>(folder / "ledger.json", RealFileSystem::shared());
    };
    test::runCrashScenario(
        CrashScenario{
            .prepare = [&](const fs::path& folder) { storeIn(folder)->append(eventOf(0), 200); },
            .write =
                [&](const fs::path& folder, std::int64_t first) {
                    auto store = storeIn(folder);
                    for (auto generation = first;; ++generation) {
                        store->append(eventOf(generation), 200);
                    }
                },
            .reopen =
                [&](const fs::path& folder) {
                    std::int64_t newest = -1;
                    for (const auto& event : storeIn(folder)->load()) {
                        const auto generation = event.wordEstimate;
                        // An absent errorClass counts as empty, which is right for generation 0,
                        // whose payload has no characters, and fails for 1, which expects 37.
                        expectSmallPayload(generation, event.errorClass.value_or(""));
                        newest = std::max(newest, generation);
                    }
                    return newest;
                },
            .expectedEntries = [](const fs::path&) { return std::set<std::string>{"ledger.json"}; },
        },
        kKills, 43);
}

TEST(CrashConsistency, RewriteHistory) {
    const auto entryOf = [](std::int64_t generation) {
        RewriteHistoryEntry entry;
        entry.id = Uuid::random();
        entry.createdAt = kBaseTime + std::chrono::seconds(generation);
        entry.platform = std::string(kRewriteHistoryPlatform);
        entry.processingMode = "local";
        entry.action = "fix";
        // The input text is the generation in decimal, which reopen parses back to find the output
        // text it must expect.
        entry.inputText = Text(std::to_string(generation));
        entry.outputText = Text(smallPayloadOf(generation));
        return entry;
    };
    // Append and load use this same moment, so no entry ages between the writer and the open after
    // it. It lies 86,400 seconds after the base time, so entries up to generation 86,400 are not
    // dated in its future.
    const Timestamp now = kBaseTime + std::chrono::hours(24);
    const auto storeIn = [](const fs::path& folder) {
        return std::make_unique<RewriteHistoryStore>(folder, "RewriteHistory",
                                                     RealFileSystem::shared());
    };
    test::runCrashScenario(
        CrashScenario{
            .prepare = [&](const fs::path& folder) { storeIn(folder)->append(entryOf(0), now); },
            .write =
                [&](const fs::path& folder, std::int64_t first) {
                    auto store = storeIn(folder);
                    for (auto generation = first;; ++generation) {
                        store->append(entryOf(generation), now);
                    }
                },
            .reopen =
                [&](const fs::path& folder) {
                    std::int64_t newest = -1;
                    for (const auto& entry :
                         storeIn(folder)->load(RewriteHistoryPeriod::all, now)) {
                        const auto generation =
                            static_cast<std::int64_t>(std::stoll(entry.inputText.str()));
                        expectSmallPayload(generation, entry.outputText.str());
                        newest = std::max(newest, generation);
                    }
                    return newest;
                },
            .expectedEntries =
                [&](const fs::path& folder) {
                    // The store is asked for its own paths, so the test does not repeat how the
                    // file names are formed from "RewriteHistory". The lock file is expected to
                    // stay beside the history.
                    const auto store = storeIn(folder);
                    return std::set<std::string>{relativeTo(folder, store->fileURL()),
                                                 relativeTo(folder, store->lockURL())};
                },
        },
        kKills, 47);
}

} // namespace
} // namespace murla
