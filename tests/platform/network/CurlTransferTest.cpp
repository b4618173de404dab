#include "platform/linux/CurlTransfer.hpp"
#include "platform/linux/CurlLibrary.hpp"

#include "support/LoopbackHttpServer.hpp"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <stdexcept>
#include <string>

namespace murla {
namespace {

struct BodySourceFailed : std::runtime_error {
    BodySourceFailed() : std::runtime_error("body source failed") {}
};

struct Upload {
    CurlTransfer* transfer = nullptr;
    int chunks = 0;
};

// An upload body source that fails after its first chunk, called by curl through the
// transfer's guard as every callback of ours is.
std::size_t readFailingBody(char* buffer, std::size_t size, std::size_t count,
                            void* target) noexcept {
    auto& upload = *static_cast<Upload*>(target);
    return upload.transfer->guarded(
        [&]() -> std::size_t {
            if (upload.chunks++ > 0) {
                throw BodySourceFailed();
            }
            const std::size_t length = std::min<std::size_t>(size * count, 1024);
            std::fill_n(buffer, length, 'x');
            return length;
        },
        static_cast<std::size_t>(CURL_READFUNC_ABORT));
}

bool libcurlIsMapped() {
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line)) {
        if (line.find("/libcurl") != std::string::npos) {
            return true;
        }
    }
    return false;
}

// libcurl and the libraries it brings are not loaded with the program but by its first transfer.
// Checked in a fresh process, so that no earlier test's transfer has loaded it.
TEST(CurlTransfer, LibcurlIsLoadedByTheFirstTransferNotWithTheProgram) {
    GTEST_FLAG_SET(death_test_style, "threadsafe");
    EXPECT_EXIT(
        {
            const bool before = libcurlIsMapped();
            const CurlTransfer transfer;
            std::exit(!before && libcurlIsMapped() ? 0 : 1);
        },
        testing::ExitedWithCode(0), "");
}

TEST(CurlTransfer, AThrowingUploadBodySourceStopsTheTransferAndReachesTheCaller) {
    std::atomic<int> requests{0};
    test::LoopbackHttpServer server([&](httplib::Server& s) {
        s.Post("/upload", [&](const httplib::Request&, httplib::Response& response) {
            ++requests;
            response.set_content("ok", "text/plain");
        });
    });
    CurlTransfer transfer;
    Upload upload{&transfer};
    const std::string url = server.url("/upload");
    CURL* handle = transfer.handle();
    curl::easy_setopt(handle, CURLOPT_URL, url.c_str());
    curl::easy_setopt(handle, CURLOPT_POST, 1L);
    curl::easy_setopt(handle, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(64 * 1024));
    curl::easy_setopt(handle, CURLOPT_READFUNCTION, &readFailingBody);
    curl::easy_setopt(handle, CURLOPT_READDATA, &upload);
    transfer.setRequestHeaders({});
    transfer.setIdleTimeout(10);
    EXPECT_THROW(transfer.run(std::stop_token()), BodySourceFailed);
    EXPECT_EQ(upload.chunks, 2) << "curl asked the failed source again";
    EXPECT_EQ(requests.load(), 0) << "a half body reached the server as a whole request";
}

} // namespace
} // namespace murla
