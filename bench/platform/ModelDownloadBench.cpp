// What hashing costs a model download: the same 1 GB from a loopback server, once written to disk
// by a bare transfer and once through the model downloader, which also computes SHA-256 as the
// bytes arrive (so installing never re-reads the file). The second should stay within 1.1x of
// the first.

#include "platform/linux/CurlModelDownloader.hpp"
#include "platform/linux/CurlTransfer.hpp"

#include "base/async/TaskHandle.hpp"
#include "support/LoopbackHttpServer.hpp"
#include "support/TempDir.hpp"

#include <benchmark/benchmark.h>

#include <fcntl.h>
#include <unistd.h>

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

std::size_t writeToFile(char* data, std::size_t size, std::size_t count, void* fd) {
    const std::size_t length = size * count;
    return ::write(*static_cast<int*>(fd), data, length) == static_cast<ssize_t>(length) ? length
                                                                                         : 0;
}

void BM_TransferToDisk(benchmark::State& state) {
    test::TempDir dir;
    const auto file = dir / "plain.bin";
    for (auto _ : state) {
        int fd = ::open(file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
        CurlTransfer transfer;
        const std::string url = server().url("/model.bin");
        curl_easy_setopt(transfer.handle(), CURLOPT_URL, url.c_str());
        curl_easy_setopt(transfer.handle(), CURLOPT_WRITEFUNCTION, &writeToFile);
        curl_easy_setopt(transfer.handle(), CURLOPT_WRITEDATA, &fd);
        const CURLcode result = transfer.run(std::stop_token());
        ::fsync(fd);
        ::close(fd);
        if (result != CURLE_OK) {
            state.SkipWithError("transfer failed");
        }
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFileBytes));
}

void BM_DownloaderWithHash(benchmark::State& state) {
    test::TempDir dir;
    ManualExecutor executor;
    for (auto _ : state) {
        CurlModelDownloader downloader(dir / ".downloads", nullptr);
        auto handle = spawn(executor, downloader.download(server().url("/model.bin"), std::nullopt, 0));
        executor.runUntil([&] { return handle.isDone(); });
        std::filesystem::remove(handle.result().temporaryPath);
    }
    state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * kFileBytes));
}

BENCHMARK(BM_TransferToDisk)->Unit(benchmark::kMillisecond)->Iterations(3);
BENCHMARK(BM_DownloaderWithHash)->Unit(benchmark::kMillisecond)->Iterations(3);

} // namespace
