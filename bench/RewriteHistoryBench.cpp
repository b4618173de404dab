// Appending to a full rewrite history: 2000 stored entries just under 16 MiB, and each new entry
// pushes the history over the limit, so every append also trims the oldest entries to fit.

#include "base/Json.hpp"
#include "core/storage/RewriteHistoryStore.hpp"

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace {

namespace fs = std::filesystem;

murla::RewriteHistoryEntry entryAt(murla::Timestamp createdAt, std::size_t textSize) {
    murla::RewriteHistoryEntry entry;
    entry.id = murla::Uuid::random();
    entry.createdAt = createdAt;
    entry.platform = std::string(murla::kRewriteHistoryPlatform);
    entry.processingMode = "local";
    entry.action = "fix";
    entry.inputText = murla::Text(std::string(textSize, 'a'));
    entry.outputText = murla::Text(std::string(textSize, 'b'));
    return entry;
}

void appendToAFullHistory(benchmark::State& state) {
    char pattern[] = "/tmp/murla-bench-XXXXXX";
    const fs::path root = ::mkdtemp(pattern);
    murla::RewriteHistoryStore store(root, "RewriteHistory", murla::RealFileSystem::shared());
    const murla::Timestamp now(std::chrono::seconds(1'800'000'000));
    // 2000 entries of about 8.3 KiB: just under the 16 MiB the store accepts.
    murla::OrderedJson array = murla::OrderedJson::array();
    for (int i = 0; i < 2000; ++i) {
        array.push_back(toJson(entryAt(now - std::chrono::seconds(100'000 - i), 4000)));
    }
    fs::create_directories(store.directoryURL());
    std::ofstream(store.fileURL()) << murla::encodeJson(array, {.sortKeys = true});
    int next = 0;
    for (auto _ : state) {
        store.append(entryAt(now - std::chrono::seconds(50'000 - next++), 60'000), now);
    }
    fs::remove_all(root);
}
BENCHMARK(appendToAFullHistory)->Unit(benchmark::kMillisecond);

} // namespace
