/*
 * Runs the store that keeps resume data for interrupted model downloads against a real temporary
 * folder. The tests save bytes under a registry entry and check what the store gives back and what
 * is left on disk. Resume files lie in Models/.resume, while the partial downloads they point at
 * lie in Models/.downloads. Clearing and pruning tie the two folders together, since the path
 * recorded in the resume data decides which partial file goes or stays.
 */
#include "core/models/LocalModelDownloadResumeStore.hpp"

#include "base/Crypto.hpp"
#include "core/models/LocalModelStoreError.hpp"
#include "platform/LocalModelHTTPDownloading.hpp"
#include "support/TempDir.hpp"

#include <gtest/gtest.h>

namespace murla {
namespace {

class LocalModelDownloadResumeStoreTest : public ::testing::Test {
protected:
    ModelRegistryEntry entry(std::string version = "v1", std::string sha = std::string(64, 'a')) {
        return ModelRegistryEntry("whisper-tiny.en-ggml", "whisper.cpp", "transcribe",
                                  Text(std::move(version)), "https://m.test/a.bin",
                                  Text(std::move(sha)), 10);
    }
    // Only records the path and the byte count; no partial file is created, so a test that needs
    // one on disk writes it itself.
    Bytes data(const std::filesystem::path& partial, std::int64_t bytes = 5) {
        return LocalModelResumeData{"https://m.test/a.bin", partial.string(), bytes, "\"e\"",
                                    std::nullopt}
            .encoded();
    }

    // Must stay declared before `store`, whose initializer reads it; members are also destroyed in
    // reverse, so the folder outlives the store.
    test::TempDir dir;
    LocalModelDownloadResumeStore store =
        LocalModelDownloadResumeStore::forModelsDirectory(dir / "Models");
};

TEST_F(LocalModelDownloadResumeStoreTest, SavesLoadsAndNamesTheFileAfterTheEntry) {
    const Bytes saved = data(dir / "Models/.downloads/p.part");
    EXPECT_EQ(store.load(entry()), std::nullopt);
    EXPECT_FALSE(std::filesystem::exists(dir / "Models/.resume")) << "a load creates no folder";
    store.save(saved, entry());
    const auto file =
        dir / ("Models/.resume/whisper-tiny.en-ggml-v1-" + std::string(64, 'a') + ".resume");
    ASSERT_TRUE(std::filesystem::exists(file));
    EXPECT_EQ(store.load(entry()), saved);
    EXPECT_EQ(store.load(entry("v2")), std::nullopt) << "another version has a file of its own";

    // Unusable data offered for saving removes the older file.
    store.save(toBytes("not resume data"), entry());
    EXPECT_FALSE(std::filesystem::exists(file));
    // The unusable save has just removed the file, so it is written again to give the empty save
    // something to remove.
    store.save(saved, entry());
    store.save({}, entry());
    EXPECT_FALSE(std::filesystem::exists(file));
}

TEST_F(LocalModelDownloadResumeStoreTest, UnusableFilesAreRemovedOnLoad) {
    const auto file = store.resumeDataPath(entry());
    // x.part is never created, yet the first case below loads: a resume file does not need its
    // partial file to be usable.
    const std::string valid = crypto::base64Encode(data(dir / "x.part"));
    // Schema version 7 and a fractional savedAt are accepted. A missing savedAt, text that is not
    // base64, empty data and text that is not JSON are not.
    const std::pair<std::string, bool> cases[] = {
        {R"({"schemaVersion":7,"savedAt":1.5,"resumeData":")" + valid + "\"}", true},
        {R"({"schemaVersion":1,"resumeData":")" + valid + "\"}", false},
        {R"({"schemaVersion":1,"savedAt":1,"resumeData":"***"})", false},
        {R"({"schemaVersion":1,"savedAt":1,"resumeData":""})", false},
        {"garbage", false},
    };
    for (const auto& [contents, usable] : cases) {
        test::writeFileForTest(file, contents);
        EXPECT_EQ(store.load(entry()).has_value(), usable) << contents;
        // The same flag answers both checks, because load deletes exactly the files it cannot use.
        EXPECT_EQ(std::filesystem::exists(file), usable) << contents;
    }
}

TEST_F(LocalModelDownloadResumeStoreTest, UnsafeTokensAreRefusedByEveryOperation) {
    // Version and digest become part of the file name, where the slash in "1/2" would point into
    // another folder. A space and an empty digest are refused as well.
    for (const auto& bad : {entry("1/2"), entry("v 1"), entry("v1", "")}) {
        EXPECT_THROW(store.load(bad), LocalModelStoreError);
        EXPECT_THROW(store.clear(bad), LocalModelStoreError);
        EXPECT_THROW(store.save(data(dir / "p"), bad), LocalModelStoreError);
    }
}

TEST_F(LocalModelDownloadResumeStoreTest, ClearingDeletesOnlyOurOwnPartialFile) {
    const auto partial = dir / "Models/.downloads/download-1.part";
    const auto outside = dir / "precious.txt";
    // Five bytes, to agree with the count data() records by default.
    test::writeFileForTest(partial, "12345");
    test::writeFileForTest(outside, "keep me");
    store.save(data(partial), entry());
    store.clear(entry());
    EXPECT_FALSE(std::filesystem::exists(partial));

    store.save(data(outside), entry());
    store.clear(entry());
    EXPECT_TRUE(std::filesystem::exists(outside)) << "a path outside the staging folder is left";

    // At start, partial files no resume file names are pruned.
    const auto kept = dir / "Models/.downloads/download-2.part";
    const auto orphan = dir / "Models/.downloads/download-3.part";
    test::writeFileForTest(kept, "1");
    test::writeFileForTest(orphan, "1");
    store.save(data(kept, 1), entry());
    // The result holds bare file names without the folder; download-2.part is missing from it
    // because the resume file saved above names it.
    EXPECT_EQ(store.prunePartialFiles(), std::vector<std::string>{"download-3.part"});
    EXPECT_TRUE(std::filesystem::exists(kept));
}

} // namespace
} // namespace murla
