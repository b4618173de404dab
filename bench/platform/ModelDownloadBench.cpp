// What hashing costs a model download: the same 1 GiB from a loopback server, once written to disk
// by a bare transfer and once through the model downloader, which also computes SHA-256 as the
// bytes arrive (so installing never re-reads the file) on a thread of its own. The second should
// stay within 1.1x of the first. The third row hashes on the receiving thread, right after each
// write, to show what the overlap buys.
//
//   build/release/bench/murla_model_download_bench --benchmark_repetitions=7
//       --benchmark_enable_random_interleaving=true --benchmark_report_aggregates_only=true

#include "platform/linux/CurlModelDownloader.hpp"
#include "platform/linux/CurlTransfer.hpp"

#include "base/Crypto.hpp"
#include "base/async/TaskHandle.hpp"
#include "support/LoopbackHttpServer.hpp"
#include "support/TempDir.hpp"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

#include <algorithm>

namespace {

using namespace murla;

constexpr std::size_t kFileBytes = std::size_t(1) << 30;

const std::string& block() {
    static const std::string bytes = [] {
        std::string b(1 << 20, '\0');
        for (std::size_t i = 0; i < b.size(); ++i) {
            b[i] = static_cast<char>(i * 13 % 251);
        }
        return b;
    }();
    return bytes;
}

test::LoopbackHttpServer& server() {
    static test::LoopbackHttpServer instance([](httplib::Server& s) {
        s.Get("/model.bin", [](const httplib::Request&, httplib::Response& response) {
            response.set_header("ETag", "\"bench\"");
            response.set_content_provider(
                kFileBytes, "application/octet-stream",
                [](std::size_t offset, std::size_t length, httplib::DataSink& sink) {
                    const std::size_t at = offset % block().size();
                    sink.write(block().data() + at, std::min(length, block().size() - at));
                    return true;
                });
        });
    });
    return instance;
}

double fastest(const std::vector<double>& values) {
    return *std::min_element(values.begin(), values.end());
}

struct PlainSink {
    int fd = -1;
    crypto::Sha256* hash = nullptr; // hashed right after each write when set
};

std::size_t writeToFile(char* data, std::size_t size, std::size_t count, void* target) {
    auto& sink = *static_cast<PlainSink*>(target);
    const std::size_t length = size * count;
    if (::write(sink.fd, data, length) != static_cast<ssize_t>(length)) {
        return 0;
    }
    if (sink.hash != nullptr) {
        sink.hash->update(data, length);
    }
    return length;
}

// A transfer straight to disk, with the downloader's buffer size and final fsync.
void plainTransfer(benchmark::State& state, bool hashInline) {
    test::TempDir dir;
    const auto file = dir / "plain.bin";
    for (auto _ : state) {
        crypto::Sha256 hash;
        PlainSink sink{::open(file.c_str(), O_WRONLY | O_CREAT | O_EXCL, 0600),
                       hashInline ? &hash : nullptr};
        CurlTransfer transfer;
        const std::string url = server().url("/model.bin");
        curl_easy_setopt(transfer.handle(), CURLOPT_URL, url.c_str());
        curl_easy_setopt(transfer.handle(), CURLOPT_BUFFERSIZE, 512L * 1024);
        curl_easy_setopt(transfer.handle(), CURLOPT_WRITEFUNCTION, &writeToFile);
        curl_easy_setopt(transfer.handle(), CURLOPT_WRITEDATA, &sink);
        const CURLcode result = transfer.run(std::stop_token());
        ::fsync(sink.fd);
        ::close(sink.fd);
        if (hashInline) {
            benchmark::DoNotOptimize(hash.finishHex());
        }
        if (result != CURLE_OK) {
            state.SkipWithError("transfer failed");
        }
        // Dropping a gigabyte of page cache is no part of a download: untimed on both sides.
        state.PauseTiming();
        std::filesystem::remove(file);
        state.ResumeTiming();
    }
}

void BM_TransferToDisk(benchmark::State& state) {
    plainTransfer(state, false);
}

void BM_TransferToDiskHashingInline(benchmark::State& state) {
    plainTransfer(state, true);
}

void BM_DownloaderWithHash(benchmark::State& state) {
    test::TempDir dir;
    ManualExecutor executor;
    for (auto _ : state) {
        CurlModelDownloader downloader(dir / ".downloads", nullptr);
        auto handle =
            spawn(executor, downloader.download(server().url("/model.bin"), std::nullopt, 0));
        executor.runUntil([&] { return handle.isDone(); });
        state.PauseTiming();
        std::filesystem::remove(handle.result().temporaryPath);
        state.ResumeTiming();
    }
}

// One gigabyte a run; repeat the runs from the command line (see above), interleaved, so that the
// median and the fastest show.
BENCHMARK(BM_TransferToDisk)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1)
    ->ComputeStatistics("fastest", fastest);
BENCHMARK(BM_DownloaderWithHash)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1)
    ->ComputeStatistics("fastest", fastest);
BENCHMARK(BM_TransferToDiskHashingInline)
    ->Unit(benchmark::kMillisecond)
    ->UseRealTime()
    ->Iterations(1)
    ->ComputeStatistics("fastest", fastest);

} // namespace
