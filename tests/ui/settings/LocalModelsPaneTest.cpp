/*
 * Runs the local models pane against a download manager with virtual time, scripted transfers, a
 * signed model list held in memory and a temporary model folder. A test calls build(), serves a
 * list, presses a button or sets an observable value, calls follow() so that the pane catches up,
 * and then reads the widgets. Downloads hang in HeldModelTransfer until release() moves the clock,
 * which lets a test look at the pane in mid-download. ModelTransfers is shared by the fixture and
 * its transfers: the tests script content and progress there and read back what was requested or
 * cancelled.
 */
#include "ui/settings/LocalModelsPane.hpp"

#include "app/inference/ParakeetSpeechEngine.hpp"
#include "app/state/StateFixture.hpp"
#include "base/Crypto.hpp"
#include "base/async/Sleep.hpp"
#include "core/models/LocalModelDownloadManager.hpp"
#include "support/FailingFileSystem.hpp"
#include "support/TestSigning.hpp"
#include "support/ui/OffscreenApplication.hpp"
#include "ui/design/Palette.hpp"
#include "ui/design/SymbolLabel.hpp"
#include "ui/settings/LocalModelSections.hpp"
#include "ui/settings/SettingsView.hpp"
#include "ui/settings/StatusRow.hpp"

#include <gtest/gtest.h>

#include <QApplication>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>

#include <QPointer>

#include <map>

namespace murla::ui {
namespace {

using namespace std::chrono_literals;

// The downloads the manager started. Each reports `reports`, then waits an hour of virtual time
// (a cancellation ends the wait), then hands over the file content the test set for its URL.
struct ModelTransfers {
    // URLs in the order their downloads began, with repeats kept, so the size tells how many
    // transfers were really started.
    std::vector<std::string> urls;
    // File content by URL, filled by model(). The URL includes the version, so two versions of one
    // model have separate contents.
    std::map<std::string, std::string> contents;
    // Pairs of completed and total bytes, passed to the progress handler as they stand. They need
    // not agree with the size of the file written in the end.
    std::vector<std::pair<std::int64_t, std::optional<std::int64_t>>> reports;
    // Transfers that were cancelled during their wait; a transfer that ran to its end is not
    // counted.
    int cancelled = 0;
    // Where finished transfers put their files. It has to exist before the first download ends, so
    // the fixture creates it in its constructor.
    std::filesystem::path folder;
};

class HeldModelTransfer final : public LocalModelHTTPDownloading {
public:
    HeldModelTransfer(std::shared_ptr<ModelTransfers> transfers,
                      LocalModelDownloadProgressHandler handler)
        : transfers_(std::move(transfers)), handler_(std::move(handler)) {}

    Task<LocalModelHTTPDownloadResult> download(std::string url, std::optional<Bytes>,
                                                std::int64_t) override {
        // Recorded before the first suspension, so a test can see that a transfer began while it
        // is still being held.
        transfers_->urls.push_back(url);
        // Progress goes out before the wait, so the pane can show it while the download is still
        // running. A test must therefore set the reports before it starts the download.
        for (const auto& [completed, total] : transfers_->reports) {
            handler_(completed, total);
        }
        try {
            co_await sleepFor(1h);
        } catch (const CancellationError&) {
            // The cancellation is counted and then thrown on, so that the caller still sees a
            // cancelled download and not a finished one.
            ++transfers_->cancelled;
            throw;
        }
        // A URL that model() did not register gets "?" as its content. The random part of the name
        // keeps the files of several transfers apart.
        const auto found = transfers_->contents.find(url);
        const auto file = transfers_->folder / ("dl-" + Uuid::random().string());
        test::writeFileForTest(file, found != transfers_->contents.end() ? found->second : "?");
        co_return LocalModelHTTPDownloadResult{file, 200, std::nullopt};
    }

private:
    std::shared_ptr<ModelTransfers> transfers_;
    LocalModelDownloadProgressHandler handler_;
};

// Signs the list the way the manager's trust evaluator is set up to check it. The payload is taken
// while the response has no signature yet, and the signature is added afterwards. The key name
// "key-1" and the key itself have to match those that makeManager() configures, or the list would
// not verify.
ModelRegistryResponse signedModelList(const test::Ed25519TestKey& key,
                                      std::vector<ModelRegistryEntry> entries) {
    ModelRegistryResponse response(1, "2026-12-13T00:00:00Z", std::move(entries));
    const std::string payload = canonicalSignedPayloadData(response);
    response.signature = ModelRegistrySignature{"ed25519", "key-1", crypto::sha256Hex(payload),
                                                crypto::base64Encode(key.sign(payload))};
    return response;
}

class LocalModelsPaneTest : public ::testing::Test, protected test::StateFixture {
protected:
    // StateFixture is constructed first, so its folder and main thread exist by the time the
    // members and this body use them.
    LocalModelsPaneTest() {
        transfers->folder = dir.path() / "transfers";
        std::filesystem::create_directories(transfers->folder);
        make();
    }
    // The order matters: the pane goes while the state and the manager it refers to still exist,
    // then its tasks are cancelled, then the remaining downloads run out, and the manager goes
    // last. The wait reads localModels, so every test must have created it, through build() or by
    // hand.
    ~LocalModelsPaneTest() override {
        pane.reset();
        tasks->cancelAll();
        settle();
        // Downloads started around the pane end too; the manager outlives them.
        main.advanceBy(1h);
        // Moving the clock ends the held transfers, but the installs after them still need turns
        // of the main thread, so this waits until no model is listed as in progress.
        main.runUntil([this] { return localModels->downloadInProgressIDs.value().empty(); });
        state.reset();
        settle();
        localModels.reset();
    }

    // Builds a manager on the fixture's folder, defaults, clock and key. Two managers made in one
    // test share the "Models" folder, so the second finds what the first installed. The loader
    // captures the fixture, so a manager must not outlive it.
    std::unique_ptr<LocalModelDownloadManager> makeManager(bool supported) {
        LocalModelResourcePreflight preflight;
        // The architecture name goes with the flag: "x86_64" for supported hardware and "riscv64"
        // for unsupported hardware.
        preflight.hardware = {supported, supported ? "x86_64" : "riscv64"};
        return std::make_unique<LocalModelDownloadManager>(LocalModelDownloadManager::Dependencies{
            .store = LocalModelStore(dir.path() / "Models", modelFiles, clock),
            .resourcePreflight = preflight,
            .resumeStore = std::nullopt,
            .registryLoader = [this](std::string) -> Task<ModelRegistryResponse> {
                // Counted before any wait, so a load that is held or later cancelled is included
                // in the number.
                ++registryLoads;
                if (holdRegistry) {
                    try {
                        co_await sleepFor(1h);
                    } catch (const CancellationError&) {
                        // Reached when a held load is cancelled, which is how a test sees that
                        // hiding the pane stopped it.
                        ++registryLoadsCancelled;
                        throw;
                    }
                }
                co_return served;
            },
            .registryTrustEvaluator = ModelRegistryTrustEvaluator::configured(
                "key-1", crypto::base64Encode(key.rawPublicKey())),
            .downloaderFactory =
                [transfers = transfers](LocalModelDownloadProgressHandler handler) {
                    // Each transfer gets its own progress handler but shares the one record. The
                    // shared pointer is captured by value, so the record lives as long as the
                    // factory does.
                    return std::make_unique<HeldModelTransfer>(transfers, std::move(handler));
                },
            .defaults = standardDefaults,
            .mainThread = main,
            .clock = clock,
            .diskProbe = [](const std::filesystem::path&) { return std::int64_t{1} << 40; },
            .physicalMemory = [] { return std::optional<std::uint64_t>(64ULL << 30); },
        });
    }

    // The pane over a manager; `countWarmups` replaces the state object's warm-up by a count.
    void build(bool supported = true, bool countWarmups = true) {
        // The state object has a resource preflight of its own beside the manager's. Both are
        // given the same hardware before the pane is made, so that the two do not contradict each
        // other.
        test::Internals::localModelResourcePreflight(*state).hardware = {
            supported, supported ? "x86_64" : "riscv64"};
        state->apiBaseURLString.set("https://api.murla.test");
        localModels = makeManager(supported);
        pane = std::make_unique<LocalModelsPane>(*state, *localModels, tasks);
        if (countWarmups) {
            // Set before the pane is shown, so that no warm-up can slip past the count.
            pane->setWarmupRequest([this] { ++warmups; });
        }
        // The height leaves room for many sections. The test on scrolling to an error makes the
        // pane shorter again.
        pane->resize(720, 1600);
        pane->show();
        follow();
    }

    // The turn after a change, when the pane follows it.
    void follow() {
        // The tasks run first because they change the state that the widgets follow; the Qt events
        // they cause are handled afterwards. The second pass takes up events that the first one
        // brought about. No pane is needed, so this also works before build().
        settle();
        QApplication::processEvents();
        QApplication::processEvents();
    }

    // Makes a registry entry and, as a side effect, registers the matching file content, so that
    // the hash and size in the entry agree with what the transfer writes. For "writer-a" in
    // version "1" the content is "writer-a 1 weights", which gives a size of 18 bytes. The same
    // arguments give an equal entry again.
    ModelRegistryEntry model(const std::string& id, const std::string& role,
                             const std::string& version = "1") {
        const std::string content = id + " " + version + " weights";
        const std::string url = "https://models.test/" + id + "-" + version;
        transfers->contents[url] = content;
        return ModelRegistryEntry(Text(id), Text("family"), Text(role), Text(version), Text(url),
                                  Text(crypto::sha256Hex(content)),
                                  static_cast<std::int64_t>(content.size()));
    }

    // The list is replaced before the refresh starts, because the loader returns whatever is in
    // `served` when it finishes. With holdRegistry set, the refresh would still be waiting when
    // this returns.
    void serve(std::vector<ModelRegistryEntry> entries) {
        served = signedModelList(key, std::move(entries));
        spawn(main, localModels->refreshRegistry("https://api.murla.test"));
        follow();
    }

    // Lets every held download end and waits for the installs they lead to.
    void release() {
        // Lets the downloads just requested reach their wait first. An hour that began only after
        // the clock was moved would not be over.
        settle();
        main.advanceBy(1h);
        main.runUntil([this] { return localModels->downloadInProgressIDs.value().empty(); });
        follow();
    }

    // Installs through the manager itself, as a download finished earlier would have.
    void install(LocalModelDownloadManager& manager, const ModelRegistryEntry& entry) {
        auto done = spawn(main, manager.download(entry));
        settle();
        main.advanceBy(1h);
        main.runUntil([&] { return done.isDone(); });
        // A failed assertion leaves this helper and not the test that called it, so the manager's
        // message is printed here, where the cause is still known.
        ASSERT_TRUE(done.result()) << manager.errorMessage.value();
        follow();
    }

    // Visibility is judged relative to the pane, so a hidden pane does not make its widgets count
    // as hidden. A null widget, as a lookup returns for a row that is gone, counts as not shown.
    // Being scrolled out of view makes no difference here.
    bool shown(QWidget* widget) { return widget != nullptr && widget->isVisibleTo(pane.get()); }

    // Reads the IDs from the rows themselves and not from the manager, so it tells what the
    // section displays. Rows that exist but are hidden are left out.
    std::vector<std::string> installedIDs(const std::string& role) {
        std::vector<std::string> ids;
        for (auto* row : pane->installedSection(role)->findChildren<QWidget*>("installedModel")) {
            if (shown(row)) {
                ids.push_back(row->property("modelID").toString().toStdString());
            }
        }
        return ids;
    }

    // Passes file operations on to the real file system until a test tells it to fail one. It is
    // declared before localModels, so it is destroyed after the manager whose store uses it.
    FailingFileSystem modelFiles{RealFileSystem::shared()};
    std::shared_ptr<ModelTransfers> transfers = std::make_shared<ModelTransfers>();
    // One key for both sides: it signs the served lists, and its public half is what the managers
    // are configured to trust.
    test::Ed25519TestKey key;
    ModelRegistryResponse served;
    // While true, a registry load waits an hour of virtual time, which gives a test the chance to
    // see it running or to cancel it.
    bool holdRegistry = false;
    int registryLoads = 0;
    int registryLoadsCancelled = 0;
    int warmups = 0;
    // Shared with the pane. The fixture keeps its own reference, so it can still cancel and
    // inspect the downloads after the pane is gone.
    std::shared_ptr<DownloadTaskRegistry> tasks = DownloadTaskRegistry::make(main);
    std::unique_ptr<LocalModelDownloadManager> localModels;
    std::unique_ptr<LocalModelsPane> pane;
};

TEST_F(LocalModelsPaneTest, TheSectionsComeInOrderAndTheEngineRowFollowsTheState) {
    build();
    QStringList titles;
    // Hidden group boxes are skipped, so the list holds the sections a user sees. The comparison
    // covers their order as well as their titles.
    for (auto* section : pane->findChildren<QGroupBox*>()) {
        if (shown(section)) {
            titles << section->title();
        }
    }
    EXPECT_EQ(titles,
              QStringList({"Resident speech recognition", "Readiness", "Writing Model",
                           "Speech Model", "Available Writing Models", "Available Speech Models"}));
    EXPECT_TRUE(shown(pane->installedSection("rewrite")->emptyNote()));
    EXPECT_EQ(pane->installedSection("rewrite")->emptyNote()->text(), "No model installed.");
    EXPECT_FALSE(shown(pane->installedSection("rewrite")->activePicker()));
    EXPECT_EQ(pane->diskUsed()->text().toStdString(), formatByteCountMBGB(0));

    QComboBox* engine = pane->enginePicker();
    ASSERT_EQ(engine->count(), 2);
    EXPECT_EQ(engine->itemText(0), "Parakeet TDT 0.6B v3");
    EXPECT_EQ(engine->itemText(1), "Selected Whisper model");
    // Starts from Parakeet so that picking Whisper below is a real change, whatever the default
    // is.
    state->localSpeechRecognitionEngine.set(LocalSpeechRecognitionEngine::parakeet);
    follow();
    engine->setCurrentIndex(1);
    // QComboBox emits activated() for a choice by the user and not for setCurrentIndex(), so the
    // test has to emit it itself.
    Q_EMIT engine->activated(1);
    EXPECT_EQ(state->localSpeechRecognitionEngine.value(), LocalSpeechRecognitionEngine::whisper);
    // The opposite direction: the state changes and the picker has to follow, without anybody
    // touching it.
    state->localSpeechRecognitionEngine.set(LocalSpeechRecognitionEngine::parakeet);
    follow();
    EXPECT_EQ(engine->currentIndex(), 0);

    // One runtime state with the text and the two button states expected for it. While preparing,
    // both buttons are off; "Cached" can be prepared but has nothing to unload.
    struct Case {
        ParakeetRuntimeState state;
        QString text;
        bool prepare;
        bool unload;
    };
    for (const Case& c : {Case{ParakeetRuntimeState::preparing(), "Preparing…", false, false},
                          Case{ParakeetRuntimeState::ready(), "Ready", true, true},
                          Case{ParakeetRuntimeState::cached(), "Cached", true, false}}) {
        state->parakeetRuntimeState.set(c.state);
        follow();
        EXPECT_EQ(pane->parakeetState()->text(), c.text);
        EXPECT_EQ(pane->prepareButton()->isEnabled(), c.prepare) << c.text.toStdString();
        EXPECT_EQ(pane->unloadButton()->isEnabled(), c.unload) << c.text.toStdString();
    }
}

TEST_F(LocalModelsPaneTest, AFailedPreparationReadsUnavailableAndSaysWhisperRemains) {
    // No Parakeet model is configured: the engine refuses to prepare.
    build();
    pane->prepareButton()->click();
    follow();
    // The refusal arrives asynchronously, so the test waits for the failed state itself and not
    // for a fixed number of turns.
    main.runUntil([this] {
        return state->parakeetRuntimeState.value().kind() == ParakeetRuntimeState::Kind::failed;
    });
    follow();
    EXPECT_EQ(pane->parakeetState()->text(), "Unavailable");
    // Preparing stays possible after a failure, so the user can try again.
    EXPECT_TRUE(pane->prepareButton()->isEnabled());
    EXPECT_FALSE(pane->unloadButton()->isEnabled());
    EXPECT_EQ(state->statusMessage.value(),
              "Parakeet could not be prepared. Whisper remains available.");
}

TEST_F(LocalModelsPaneTest, ModelErrorShowsTheManagersMessageAsSelectableRedText) {
    build();
    // Much shorter than the 1600 that build() sets, so that the sections no longer all fit and a
    // new error may lie outside the visible part.
    pane->resize(720, 640);
    follow();
    EXPECT_FALSE(shown(pane->errorSection()));
    localModels->errorMessage.set("Model download failed with HTTP 404.");
    follow();
    ASSERT_TRUE(shown(pane->errorSection()));
    // shown() would be true even for a section scrolled out of sight. The visible region is
    // clipped by the parent widgets, so it is empty unless the section is really on screen.
    EXPECT_FALSE(pane->errorSection()->visibleRegion().isEmpty())
        << "the pane scrolls down to a new error";
    EXPECT_EQ(pane->errorSection()->title(), "Model Error");
    EXPECT_EQ(pane->errorText()->text(), "Model download failed with HTTP 404.");
    EXPECT_TRUE(pane->errorText()->textInteractionFlags() & Qt::TextSelectableByMouse);
    EXPECT_EQ(pane->errorText()->palette().color(QPalette::WindowText), systemRed());
    localModels->errorMessage.set("");
    follow();
    EXPECT_FALSE(shown(pane->errorSection()));
}

TEST_F(LocalModelsPaneTest, TheRegistryLoadsOnAppearanceOnlyWhenEmptyAndStopsWhenHidden) {
    build();
    EXPECT_EQ(registryLoads, 0) << "the built-in list is already there";
    pane->hide();
    // Emptied while the pane is hidden, so that the next appearance finds no models and has a
    // reason to load.
    localModels->registryEntries.set({});
    holdRegistry = true;
    pane->show();
    follow();
    EXPECT_EQ(registryLoads, 1);
    EXPECT_TRUE(pane->isRefreshingRegistry());
    pane->hide();
    follow();
    EXPECT_EQ(registryLoadsCancelled, 1);
    EXPECT_FALSE(pane->isRefreshingRegistry());

    // "Refresh Models" loads whenever pressed.
    holdRegistry = false;
    // Set before the pane is shown again, since that appearance already loads this list.
    served = signedModelList(key, {model("writer-a", "rewrite")});
    pane->show();
    follow();
    pane->refreshButton()->click();
    follow();
    // The first load was cancelled, the second came from showing the pane while the list was still
    // empty, and the third from the button, although the list was filled by then.
    EXPECT_EQ(registryLoads, 3);
    EXPECT_FALSE(localModels->registryEntries.value().empty());
}

TEST_F(LocalModelsPaneTest, ADownloadShowsItsProgressThenMovesTheModelAndWarmsOnlyWritingModels) {
    build();
    const auto writer = model("writer-a", "rewrite");
    const auto speech = model("speech-a", "transcribe");
    serve({writer, speech});
    // One report of 250 out of 1000 bytes, so the bar is expected to stand at 250 with a maximum
    // of 1000. It has to be in place before the click, because the transfer reads it when it
    // starts.
    transfers->reports = {{250, 1000}};
    AvailableModelsSection* available = pane->availableSection("rewrite");
    ASSERT_NE(available->downloadButton("writer-a"), nullptr);
    available->downloadButton("writer-a")->click();
    follow();

    // During the download the button is hidden; after the install below it no longer exists, which
    // is why that check compares with a null pointer.
    EXPECT_FALSE(shown(available->downloadButton("writer-a")));
    ASSERT_TRUE(shown(available->cancelButton("writer-a")));
    EXPECT_TRUE(available->cancelButton("writer-a")->isEnabled());
    ASSERT_TRUE(shown(available->progressBar("writer-a")));
    EXPECT_EQ(available->progressBar("writer-a")->maximum(), 1000);
    EXPECT_EQ(available->progressBar("writer-a")->value(), 250);
    EXPECT_EQ(available->progressText("writer-a")->text().toStdString(),
              formatByteCountMBGB(250) + " of " + formatByteCountMBGB(1000));
    EXPECT_FALSE(pane->updateAllButton()->isEnabled()) << "any download disables Update All";
    // Saves a picture of the pane in mid-download under the working directory. Nothing in the test
    // depends on the result.
    const auto folder = std::filesystem::current_path() / "screenshots" / "settings";
    std::filesystem::create_directories(folder);
    pane->grab().save(QString::fromStdString((folder / "local-models-downloading.png").string()));

    release();
    EXPECT_EQ(installedIDs("rewrite"), std::vector<std::string>{"writer-a"});
    EXPECT_EQ(available->downloadButton("writer-a"), nullptr);
    EXPECT_EQ(warmups, 1);
    EXPECT_EQ(pane->diskUsed()->text().toStdString(), formatByteCountMBGB(writer.sizeBytes));
    EXPECT_TRUE(pane->updateAllButton()->isEnabled());
    // The task entry has to be gone once its download ended, or the pane would go on treating the
    // model as being downloaded.
    EXPECT_TRUE(tasks->empty());

    pane->availableSection("transcribe")->downloadButton("speech-a")->click();
    release();
    EXPECT_EQ(installedIDs("transcribe"), std::vector<std::string>{"speech-a"});
    EXPECT_EQ(warmups, 1) << "a speech model needs no warm-up";
}

TEST_F(LocalModelsPaneTest, CancelStopsOnlyWhatThisWindowStarted) {
    build();
    const auto writer = model("writer-a", "rewrite");
    serve({writer});
    AvailableModelsSection* available = pane->availableSection("rewrite");

    // Started elsewhere (the guided setup): shown as running, but not this window's to stop.
    spawn(main, localModels->download(writer));
    follow();
    ASSERT_TRUE(shown(available->cancelButton("writer-a")));
    EXPECT_FALSE(available->cancelButton("writer-a")->isEnabled());
    // Called directly because the disabled button could not be clicked. The method has to refuse
    // by itself too: no message appears and the download goes on.
    pane->cancelDownload("writer-a");
    follow();
    EXPECT_EQ(pane->modelStatusMessage(), "");
    EXPECT_TRUE(localModels->downloadInProgressIDs.value().contains("writer-a"));

    // The starter pack of this window downloads a starter model; its row's Cancel stops the pack.
    ASSERT_TRUE(pane->starterPackButton()->isEnabled());
    pane->starterPackButton()->click();
    follow();
    EXPECT_FALSE(pane->starterPackButton()->isEnabled()) << "a second press would only stop it";
    // Asked while the pack is running, so the list still holds the models to be fetched. The first
    // of them is taken as the one being downloaded now.
    const std::vector<ModelRegistryEntry> missing = localModels->missingStarterEntries();
    ASSERT_FALSE(missing.empty());
    const std::string starterID = missing.front().id.str();
    AvailableModelsSection* starterSection = pane->availableSection(missing.front().role.str());
    ASSERT_TRUE(shown(starterSection->cancelButton(starterID)));
    ASSERT_TRUE(starterSection->cancelButton(starterID)->isEnabled());
    EXPECT_TRUE(available->cancelButton("writer-a")->isEnabled())
        << "the pack may be what downloads it";

    starterSection->cancelButton(starterID)->click();
    // Checked before follow(), so the message has to be set by the click itself and not by the end
    // of the download.
    EXPECT_EQ(pane->modelStatusMessage(), "Cancelling download…");
    EXPECT_EQ(pane->statusMessage()->text(), "Cancelling download…");
    follow();
    // Exactly one transfer was cancelled, the pack's own. The one for writer-a was started
    // elsewhere and is still held.
    EXPECT_EQ(transfers->cancelled, 1);
    EXPECT_EQ(warmups, 1) << "a starter-pack run asks for its warm-up however it ended";
    EXPECT_TRUE(tasks->empty());
    EXPECT_FALSE(localModels->downloadInProgressIDs.value().contains(starterID));
    EXPECT_TRUE(localModels->downloadInProgressIDs.value().contains("writer-a"));
    // With the pack gone, writer-a is again a download that this window did not start, so its
    // Cancel button is disabled once more.
    EXPECT_FALSE(available->cancelButton("writer-a")->isEnabled());
}

TEST_F(LocalModelsPaneTest, UpdateAndUpdateAllWarmOnlyAfterAWritingModelWasReplaced) {
    build();
    const auto writer = model("writer-a", "rewrite", "1");
    const auto speech = model("speech-a", "transcribe", "1");
    install(*localModels, writer);
    install(*localModels, speech);
    InstalledModelsSection* writing = pane->installedSection("rewrite");
    EXPECT_EQ(writing->updateButton("writer-a"), nullptr);

    // Nothing to update: Update All still runs, and asks for nothing.
    pane->updateAllButton()->click();
    release();
    EXPECT_EQ(warmups, 0);
    // The two URLs are those of the installs above, so Update All started no transfer.
    EXPECT_TRUE(transfers->urls.size() == 2u);

    // Only the writing model has a new version here, so the single update has one candidate.
    serve({model("writer-a", "rewrite", "2"), model("speech-a", "transcribe", "1")});
    ASSERT_NE(writing->updateButton("writer-a"), nullptr);
    writing->updateButton("writer-a")->click();
    follow();
    EXPECT_FALSE(writing->updateButton("writer-a")->isEnabled()) << "a second press would stop it";
    EXPECT_FALSE(pane->updateAllButton()->isEnabled());
    release();
    EXPECT_EQ(writing->updateButton("writer-a"), nullptr);
    EXPECT_EQ(localModels->installedRecord("writer-a")->version, "2");
    EXPECT_EQ(warmups, 1);

    // Only a speech model is replaced: no warm-up.
    serve({model("writer-a", "rewrite", "2"), model("speech-a", "transcribe", "2")});
    ASSERT_NE(pane->installedSection("transcribe")->updateButton("speech-a"), nullptr);
    pane->updateAllButton()->click();
    release();
    EXPECT_EQ(localModels->installedRecord("speech-a")->version, "2");
    EXPECT_EQ(warmups, 1);
}

TEST_F(LocalModelsPaneTest, RemovingReportsTheReclaimedSizeAndAFailedRemovalOnlyTheManagersError) {
    build();
    const auto first = model("writer-a", "rewrite");
    const auto second = model("writer-b", "rewrite");
    install(*localModels, first);
    install(*localModels, second);
    InstalledModelsSection* writing = pane->installedSection("rewrite");
    ASSERT_TRUE(shown(writing->activePicker()));
    EXPECT_EQ(writing->activePicker()->count(), 2);
    // Both contents are 18 bytes long, as with "writer-a 1 weights", so the total is 36 bytes here
    // and 18 after the first removal.
    EXPECT_EQ(pane->diskUsed()->text().toStdString(),
              formatByteCountMBGB(first.sizeBytes + second.sizeBytes));

    // The removal runs on the install queue; its end comes back to the main thread.
    writing->removeButton("writer-a")->click();
    main.runUntil([&] { return !localModels->installedRecord("writer-a"); });
    follow();
    EXPECT_EQ(pane->modelStatusMessage(),
              "Removed writer-a and reclaimed " + formatByteCountMBGB(first.sizeBytes) + ".");
    EXPECT_EQ(pane->diskUsed()->text().toStdString(), formatByteCountMBGB(second.sizeBytes));
    EXPECT_EQ(installedIDs("rewrite"), std::vector<std::string>{"writer-b"});
    EXPECT_FALSE(shown(writing->activePicker())) << "one model needs no picker";

    // From here on, removing files of writer-b fails. The record must stay, and the status line
    // keeps the message of the earlier, successful removal.
    modelFiles.failOperation(FileOperation::remove, "writer-b");
    writing->removeButton("writer-b")->click();
    main.runUntil([&] { return !localModels->errorMessage.value().empty(); });
    follow();
    EXPECT_TRUE(localModels->installedRecord("writer-b").has_value());
    EXPECT_EQ(pane->modelStatusMessage(),
              "Removed writer-a and reclaimed " + formatByteCountMBGB(first.sizeBytes) + ".");
    EXPECT_TRUE(shown(pane->errorSection()));
}

TEST_F(LocalModelsPaneTest, PickingASpeechModelMakesWhisperTheEngineOnlyWhenTheManagerTookIt) {
    build();
    // Two models for each role, so that each picker has a second entry to change to.
    install(*localModels, model("speech-a", "transcribe"));
    install(*localModels, model("speech-b", "transcribe"));
    install(*localModels, model("writer-a", "rewrite"));
    install(*localModels, model("writer-b", "rewrite"));
    state->localSpeechRecognitionEngine.set(LocalSpeechRecognitionEngine::parakeet);
    follow();

    QComboBox* writingPicker = pane->installedSection("rewrite")->activePicker();
    // Picks whichever model is not selected now, so the test does not depend on which install the
    // manager selected. With writer-a selected, the index found is that of writer-b.
    const int otherWriter = writingPicker->findData(
        localModels->selectedRewriteModelID.value() == "writer-a" ? "writer-b" : "writer-a");
    Q_EMIT writingPicker->activated(otherWriter);
    follow();
    EXPECT_EQ(localModels->selectedRewriteModelID.value(),
              writingPicker->itemData(otherWriter).toString().toStdString());
    EXPECT_EQ(state->localSpeechRecognitionEngine.value(), LocalSpeechRecognitionEngine::parakeet);

    // A speech model the manager refuses changes nothing.
    pane->chooseActiveModel("transcribe", "not-installed");
    EXPECT_EQ(state->localSpeechRecognitionEngine.value(), LocalSpeechRecognitionEngine::parakeet);

    QComboBox* speechPicker = pane->installedSection("transcribe")->activePicker();
    ASSERT_EQ(speechPicker->count(), 2);
    const int otherSpeech = speechPicker->findData(
        localModels->selectedTranscriptionModelID.value() == "speech-a" ? "speech-b" : "speech-a");
    // The signal alone does not move the picker. The check of currentIndex() below therefore shows
    // that the picker followed the manager's new selection.
    Q_EMIT speechPicker->activated(otherSpeech);
    follow();
    EXPECT_EQ(localModels->selectedTranscriptionModelID.value(),
              speechPicker->itemData(otherSpeech).toString().toStdString());
    EXPECT_EQ(speechPicker->currentIndex(), otherSpeech);
    EXPECT_EQ(state->localSpeechRecognitionEngine.value(), LocalSpeechRecognitionEngine::whisper);
}

TEST_F(LocalModelsPaneTest, OnHardwareWithoutLocalModelsOnlyDownloadsAreRefused) {
    // Installed earlier, on this folder.
    {
        // This manager is gone at the end of the block, but the installed files stay in the shared
        // folder, where the one made by build() finds them.
        auto earlier = makeManager(true);
        served = signedModelList(key, {model("writer-a", "rewrite", "1")});
        install(*earlier, model("writer-a", "rewrite", "1"));
    }
    build(false);
    serve({model("writer-a", "rewrite", "2"), model("writer-b", "rewrite")});
    ASSERT_TRUE(shown(pane->runtimeMessage()));
    // If there were no message, the comparison would fail against "none" instead of reading an
    // empty optional.
    EXPECT_EQ(pane->runtimeMessage()->text().toStdString(),
              localModels->localRuntimeStatusMessage().value_or("none"));
    EXPECT_EQ(pane->readinessRow()->content().tint, general_pane::StatusTint::orange);
    EXPECT_EQ(pane->readinessRow()->symbol()->symbolName(), "exclamationmark.triangle.fill");
    EXPECT_FALSE(pane->starterPackButton()->isEnabled());
    // A new download is refused, while updating or removing the model that is already installed
    // stays possible.
    EXPECT_FALSE(pane->availableSection("rewrite")->downloadButton("writer-b")->isEnabled());
    ASSERT_NE(pane->installedSection("rewrite")->updateButton("writer-a"), nullptr);
    EXPECT_TRUE(pane->installedSection("rewrite")->updateButton("writer-a")->isEnabled());
    EXPECT_TRUE(pane->installedSection("rewrite")->removeButton("writer-a")->isEnabled());
}

TEST_F(LocalModelsPaneTest, WithoutAReplacementTheWarmupGoesThroughTheStateObjectsQueue) {
    build(true, false);
    // With a warm-up already marked as running, a new request is kept as pending instead of
    // starting, so the test can read its fields.
    state->localModelWarmupState.set(LocalModelWarmupState::warming("writer"));
    pane->starterPackButton()->click();
    follow();
    // Ends the starter pack early. Even a cancelled run asks for its warm-up, so this reaches the
    // request without any install.
    tasks->cancelAll();
    follow();
    ASSERT_TRUE(test::Internals::pendingLocalModelWarmupRequest(*state).has_value());
    EXPECT_EQ(test::Internals::pendingLocalModelWarmupRequest(*state)->trigger,
              LocalModelWarmupTrigger::download);
    EXPECT_FALSE(test::Internals::pendingLocalModelWarmupRequest(*state)->userInitiated);
    EXPECT_FALSE(test::Internals::pendingLocalModelWarmupRequest(*state)->force);
}

TEST_F(LocalModelsPaneTest, ClosingTheWindowDuringAStarterPackRunStopsItAndStillWarmsOnce) {
    // Set up by hand and not through build(), because here the pane belongs to a real settings
    // window with its own task registry. The fixture's `pane` stays null in this test, so helpers
    // that use it cannot be called.
    test::Internals::localModelResourcePreflight(*state).hardware = {true, "x86_64"};
    localModels = makeManager(true);
    SettingsEnvironment environment;
    environment.appState = state.get();
    environment.localModels = localModels.get();
    // The window deletes itself when closed, so it has no owner here; the QPointer becomes null at
    // that moment and shows that it happened.
    QPointer<SettingsView> window = new SettingsView(environment);
    window->show();
    window->selectPane(SettingsPane::localModels);
    follow();
    LocalModelsPane* inWindow = window->localModelsPane();
    ASSERT_NE(inWindow, nullptr);
    ASSERT_TRUE(inWindow->isVisible());
    // The callback captures the fixture and not the window, so it can still run while the window
    // is being closed.
    inWindow->setWarmupRequest([this] { ++warmups; });

    inWindow->starterPackButton()->click();
    follow();
    EXPECT_EQ(window->downloadTasks()->keys(), std::vector<std::string>{"starter-pack"});
    ASSERT_EQ(transfers->urls.size(), 1u);
    window->close();
    follow();
    EXPECT_TRUE(window.isNull());
    EXPECT_EQ(transfers->cancelled, 1);
    EXPECT_EQ(warmups, 1);
    EXPECT_TRUE(localModels->downloadInProgressIDs.value().empty());
    EXPECT_FALSE(localModels->errorMessage.value().empty()) << "the manager says how it ended";
}

TEST_F(LocalModelsPaneTest, TheParakeetModelFieldsSaveWhenEditingEndsAndTheChooserFillsThePath) {
    // Stored before build() because the pane fills its fields from the defaults when it is made.
    standardDefaults.set(ParakeetModelSetting::kSourceKey, std::string("/models/old.bin"));
    build();
    EXPECT_EQ(pane->parakeetSource()->text(), "/models/old.bin");
    EXPECT_EQ(pane->parakeetSHA256()->text(), "");

    pane->parakeetSource()->setText("https://models.test/parakeet.bin");
    pane->parakeetSHA256()->setText(QString(64, 'a'));
    // setText() does not emit editingFinished(), so the test does. The signal of this one field
    // has to save both values, as the two checks below show.
    Q_EMIT pane->parakeetSHA256()->editingFinished();
    EXPECT_EQ(standardDefaults.text(ParakeetModelSetting::kSourceKey),
              "https://models.test/parakeet.bin");
    EXPECT_EQ(standardDefaults.text(ParakeetModelSetting::kSHA256Key), std::string(64, 'a'));

    // The chooser reads this by reference: while it is empty, the chooser acts as if cancelled,
    // and a path set later becomes its next answer.
    std::optional<std::filesystem::path> answer;
    int asked = 0;
    pane->setModelFileChooser([&](QWidget*) {
        ++asked;
        return answer;
    });
    pane->chooseModelFileButton()->click();
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(pane->parakeetSource()->text(), "https://models.test/parakeet.bin")
        << "a cancelled chooser changes nothing";
    answer = std::filesystem::path("/home/ada/parakeet.bin");
    pane->chooseModelFileButton()->click();
    EXPECT_EQ(pane->parakeetSource()->text(), "/home/ada/parakeet.bin");
    // A chosen file is saved at once, without the field having to report the end of editing.
    EXPECT_EQ(standardDefaults.text(ParakeetModelSetting::kSourceKey), "/home/ada/parakeet.bin");
}

} // namespace
} // namespace murla::ui
