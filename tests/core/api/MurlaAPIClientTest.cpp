#include "core/api/MurlaAPIClient.hpp"
#include "core/api/EmptyBody.hpp"

#include "base/Uuid.hpp"
#include "base/async/TaskHandle.hpp"
#include "platform/fake/FakeHttpTransport.hpp"
#include "support/TempDir.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

namespace murla {
namespace {

using namespace std::chrono_literals;

struct Echo {
    std::string value;
    bool operator==(const Echo&) const = default;
};
OrderedJson toJson(const Echo& echo) {
    return OrderedJson{{"value", echo.value}};
}
void fromJson(const JsonReader& reader, Echo& echo) {
    echo.value = reader.requireString("value");
}

struct Measurement {
    double value = 0;
};
OrderedJson toJson(const Measurement& measurement) {
    return OrderedJson{{"value", measurement.value}};
}

class MurlaAPIClientTest : public ::testing::Test {
protected:
    MurlaAPIClient client(std::string base = "https://api.murla.test/prefix") {
        return MurlaAPIClient(std::move(base), transport, 45, clock, logger);
    }

    template <class T> T run(Task<T> task) {
        auto handle = spawn(executor, std::move(task));
        executor.runUntilIdle();
        EXPECT_TRUE(handle.isDone());
        return handle.result();
    }

    std::vector<std::string> logLines() const {
        std::vector<std::string> lines;
        for (const auto& entry : logger.entries()) {
            EXPECT_EQ(entry.category, LogCategory::network);
            lines.push_back(std::string(rawValue(entry.level)) + " " + entry.line);
        }
        return lines;
    }

    ManualClock clock;
    ManualExecutor executor{&clock};
    CapturingLogger logger;
    std::shared_ptr<FakeHttpTransport> transport = std::make_shared<FakeHttpTransport>();
};

TEST_F(MurlaAPIClientTest, EndpointPathsReplaceTheBasePathAndOnlySafeBasesAreUsed) {
    const struct {
        const char* base;
        const char* path;
        const char* url; // nullptr: invalidURL
    } cases[] = {
        {"https://api.murla.test/prefix/v2/", "/v1/auth/config",
         "https://api.murla.test/v1/auth/config"},
        {"https://api.murla.test:8443", "/v1/voice/history?limit=20",
         "https://api.murla.test:8443/v1/voice/history?limit=20"},
        {"http://127.0.0.1:8080/dev", "/v1/rewrite", "http://127.0.0.1:8080/v1/rewrite"},
        {"http://localhost", "/v1/rewrite", "http://localhost/v1/rewrite"},
        {"http://[::1]:9000", "/v1/rewrite", "http://[::1]:9000/v1/rewrite"},
        {"http://api.murla.test", "/v1/rewrite", nullptr},
        {"http://127.0.0.1.evil.test", "/v1/rewrite", nullptr},
        {"HTTPS://api.murla.test", "/v1/rewrite", nullptr},
        {"ftp://api.murla.test", "/v1/rewrite", nullptr},
        {"https://user:secret@api.murla.test", "/v1/rewrite", nullptr},
        {"https:///v1", "/v1/rewrite", nullptr},
        {"api.murla.test", "/v1/rewrite", nullptr},
        {"https://api.murla.test", "//evil.test/v1/rewrite", nullptr},
        {"https://api.murla.test", "/v1/a b", nullptr},
        {"https://api.murla.test", "v1/rewrite", nullptr},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(std::string(c.base) + " " + c.path);
        const auto api = client(c.base);
        if (c.url) {
            EXPECT_EQ(api.resolve(c.path), c.url);
        } else {
            EXPECT_THROW(api.resolve(c.path), MurlaAPIError);
            EXPECT_THROW(run(api.get<Echo>(c.path, "token")), MurlaAPIError);
        }
    }
    EXPECT_TRUE(transport->exchanges().empty()) << "a refused URL sends nothing";
    EXPECT_TRUE(logger.entries().empty()) << "and logs nothing";
}

TEST_F(MurlaAPIClientTest, RequestsCarryExactlyTheirHeadersAndOneLogLineEach) {
    transport->reply(200, R"({"value":"one"})");
    transport->reply(200, R"({"value":"two","extra":true})");
    const auto api = client();
    EXPECT_EQ(run(api.get<Echo>("/v1/auth/config", std::nullopt)), Echo{"one"});
    EXPECT_EQ(run(api.post<Echo>("/v1/rewrite", Echo{"a/b"}, "tok-123")), Echo{"two"});

    const auto exchanges = transport->exchanges();
    ASSERT_EQ(exchanges.size(), 2u);
    const HttpRequest& get = exchanges[0].request;
    const HttpRequest& post = exchanges[1].request;
    std::vector<std::string> ids;
    for (const HttpRequest* request : {&get, &post}) {
        const auto id = request->headers.value("X-Request-ID");
        ASSERT_TRUE(id);
        // A UUID in its canonical upper-case form.
        const auto parsed = Uuid::parse(*id);
        ASSERT_TRUE(parsed);
        EXPECT_EQ(parsed->string(), *id);
        ids.push_back(*id);
        EXPECT_EQ(request->headers.value("Accept"), "application/json");
        EXPECT_EQ(request->timeoutInterval, 60);
    }
    EXPECT_NE(ids[0], ids[1]);

    EXPECT_EQ(get.method, "GET");
    EXPECT_EQ(get.url, "https://api.murla.test/v1/auth/config");
    EXPECT_EQ(get.headers.fields().size(), 2u);
    EXPECT_FALSE(get.body);

    EXPECT_EQ(post.method, "POST");
    EXPECT_EQ(post.headers.fields().size(), 4u);
    EXPECT_EQ(post.headers.value("Content-Type"), "application/json");
    EXPECT_EQ(post.headers.value("Authorization"), "Bearer tok-123");
    ASSERT_TRUE(post.body);
    EXPECT_EQ(toString(*post.body), R"({"value":"a\/b"})");

    EXPECT_EQ(logLines(), (std::vector<std::string>{
                              "info request=" + ids[0] + " status=200 duration_ms=0",
                              "info request=" + ids[1] + " status=200 duration_ms=0",
                          }));
}

TEST_F(MurlaAPIClientTest, PutDeleteAndUploadUseTheirMethodsBodiesAndDeadline) {
    test::TempDir dir;
    const auto audio = dir / "take.m4a";
    test::writeFileForTest(audio, "AUDIO");
    transport->setFallback([](const HttpRequest&) {
        return HttpReply{toBytes(R"({"value":"ok"})"), HttpResponse{200, {}}};
    });
    const auto api = MurlaAPIClient("https://api.murla.test", transport, 12, clock, logger);
    run(api.put<Echo>("/v1/account/settings", EmptyBody{}, "t"));
    run(api.deleteRequest<Echo>("/v1/voice/history", "t"));
    run(api.uploadFile<Echo>("/v1/transcribe/upload", audio, "audio/mp4", "t"));
    EXPECT_THROW(
        run(api.uploadFile<Echo>("/v1/transcribe/upload", dir / "missing.m4a", "audio/mp4", "t")),
        UrlError);

    const auto exchanges = transport->exchanges();
    ASSERT_EQ(exchanges.size(), 3u);
    EXPECT_EQ(exchanges[0].request.method, "PUT");
    EXPECT_EQ(toString(*exchanges[0].request.body), "{}");
    EXPECT_EQ(exchanges[0].request.headers.value("Content-Type"), "application/json");
    EXPECT_EQ(exchanges[1].request.method, "DELETE");
    EXPECT_FALSE(exchanges[1].request.headers.contains("Content-Type"));
    EXPECT_FALSE(exchanges[1].request.body);
    const auto& upload = exchanges[2];
    EXPECT_EQ(upload.request.method, "POST");
    EXPECT_EQ(upload.request.headers.value("Content-Type"), "audio/mp4");
    EXPECT_FALSE(upload.request.body) << "the file streams; no copy in the request";
    EXPECT_EQ(upload.uploadContents, "AUDIO");
    EXPECT_EQ(upload.request.timeoutInterval, 12);
    const auto lines = logLines();
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_NE(lines[3].find("domain=URLError code=-1100"), std::string::npos) << lines[3];
}

TEST_F(MurlaAPIClientTest, StatusAcceptanceAndDecoding) {
    const std::optional<std::set<int>> deletion = std::set<int>{200, 202};
    const struct {
        int status;
        const char* body;
        std::optional<std::set<int>> accepted;
        std::optional<MurlaAPIError::Case> failure;
    } cases[] = {
        {200, R"({"value":"x"})", std::nullopt, std::nullopt},
        {299, R"({"value":"x"})", std::nullopt, std::nullopt},
        {300, R"({"value":"x"})", std::nullopt, MurlaAPIError::Case::httpStatus},
        {199, R"({"value":"x"})", std::nullopt, MurlaAPIError::Case::httpStatus},
        {204, "", std::nullopt, MurlaAPIError::Case::decodingFailed},
        {200, R"({"value":7})", std::nullopt, MurlaAPIError::Case::decodingFailed},
        {200, "not json", std::nullopt, MurlaAPIError::Case::decodingFailed},
        {202, R"({"value":"x"})", deletion, std::nullopt},
        {201, R"({"value":"x"})", deletion, MurlaAPIError::Case::httpStatus},
    };
    const auto api = client();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.status);
        transport->reply(c.status, c.body);
        try {
            const Echo echo =
                run(api.post<Echo>("/v1/x", EmptyBody{}, std::nullopt, std::nullopt, c.accepted));
            EXPECT_FALSE(c.failure);
            EXPECT_EQ(echo.value, "x");
        } catch (const MurlaAPIError& error) {
            EXPECT_EQ(error.errorCase(), c.failure);
        }
        // Every status is logged as it came, refused or not.
        EXPECT_NE(logLines().back().find(" status=" + std::to_string(c.status) + " "),
                  std::string::npos);
    }
}

TEST_F(MurlaAPIClientTest, RefusedStatusKeepsTheSanitisedProblemAndRetryAfter) {
    transport->reply(429, R"({"error":{"code":"rate_limited","message":"Slow down","trace":"x"}})",
                     HttpHeaders{{"Retry-After", "1.5"}});
    try {
        run(client().get<Echo>("/v1/account/usage", "t"));
        FAIL() << "a 429 must throw";
    } catch (const MurlaAPIError& error) {
        EXPECT_EQ(error,
                  MurlaAPIError::httpStatus(
                      429, R"({"error":{"code":"rate_limited","message":"Slow down"}})", 1.5));
    }
}

TEST_F(MurlaAPIClientTest, AReplyThatIsNotHttpIsAnInvalidResponseLoggedWithStatusZero) {
    transport->replyWith(HttpReply{toBytes("{}"), std::nullopt});
    try {
        run(client().get<Echo>("/v1/x", std::nullopt));
        FAIL();
    } catch (const MurlaAPIError& error) {
        EXPECT_EQ(error.errorCase(), MurlaAPIError::Case::invalidResponse);
    }
    ASSERT_EQ(logLines().size(), 1u);
    EXPECT_NE(logLines()[0].find("info request="), std::string::npos);
    EXPECT_NE(logLines()[0].find(" status=0 "), std::string::npos);
}

TEST_F(MurlaAPIClientTest, ABodyThatCannotBeEncodedSendsAndLogsNothing) {
    const auto api = client();
    EXPECT_THROW(run(api.post<Echo>("/v1/x", Measurement{std::nan("")}, std::nullopt)),
                 EncodingError);
    EXPECT_TRUE(transport->exchanges().empty());
    EXPECT_TRUE(logger.entries().empty());
}

TEST_F(MurlaAPIClientTest, DeadlineTimesOutOnlyAfterTheTransferHasEnded) {
    // The transfer needs 2 s to wind down once told to stop.
    transport->hang(2s);
    const auto api = client();
    auto call = spawn(executor, api.get<Echo>("/v1/transcribe/job", "t", 3.0));
    executor.advanceBy(3s);
    EXPECT_FALSE(call.isDone()) << "the time-out waits for the transfer to end";
    executor.advanceBy(2s);
    ASSERT_TRUE(call.isDone());
    try {
        call.result();
        FAIL();
    } catch (const UrlError& error) {
        EXPECT_EQ(error.errorCase(), UrlError::Case::timedOut);
    }
    EXPECT_EQ(transport->exchanges().at(0).request.timeoutInterval, 3.0);
    ASSERT_EQ(logLines().size(), 1u);
    EXPECT_NE(logLines()[0].find("error request="), std::string::npos);
    EXPECT_NE(logLines()[0].find(" domain=URLError code=-1001"), std::string::npos);
}

TEST_F(MurlaAPIClientTest, UnderADeadlineTheTransfersOwnOutcomeWinsWhenItComesFirst) {
    transport->fail(UrlError::Case::cannotConnectToHost);
    transport->reply(200, R"({"value":"fast"})", {}, 1s);
    const auto api = client();
    auto refused = spawn(executor, api.get<Echo>("/v1/x", std::nullopt, 3.0));
    executor.runUntilIdle();
    ASSERT_TRUE(refused.isDone()) << "an immediate failure does not wait for the deadline";
    try {
        refused.result();
        FAIL();
    } catch (const UrlError& error) {
        EXPECT_EQ(error.errorCase(), UrlError::Case::cannotConnectToHost);
    }
    auto fast = spawn(executor, api.get<Echo>("/v1/x", std::nullopt, 3.0));
    executor.advanceBy(1s);
    ASSERT_TRUE(fast.isDone());
    EXPECT_EQ(fast.result().value, "fast");
}

TEST_F(MurlaAPIClientTest, CancellingTheCallerCancelsTheTransferWithOrWithoutDeadline) {
    const auto api = client();
    for (const std::optional<double> deadline :
         {std::optional<double>(3.0), std::optional<double>()}) {
        transport->hang();
        auto call = spawn(executor, api.get<Echo>("/v1/x", std::nullopt, deadline));
        executor.advanceBy(1s);
        call.cancel();
        executor.runUntilIdle();
        ASSERT_TRUE(call.isDone());
        try {
            call.result();
            FAIL();
        } catch (const UrlError& error) {
            EXPECT_EQ(error.errorCase(), UrlError::Case::cancelled);
        }
    }
    for (const auto& line : logLines()) {
        EXPECT_NE(line.find(" domain=URLError code=-999"), std::string::npos) << line;
    }
}

TEST_F(MurlaAPIClientTest, CloudVoiceTimeoutIsHeldInItsRange) {
    const std::pair<double, double> cases[] = {
        {0, 0.001},
        {-5, 0.001},
        {0.001, 0.001},
        {45, 45},
        {300, 300},
        {1000, 300},
        {std::numeric_limits<double>::infinity(), 45},
        {std::nan(""), 45},
    };
    for (const auto& [given, used] : cases) {
        EXPECT_EQ(
            MurlaAPIClient("https://a.test", transport, given).cloudVoiceRequestTimeoutInterval(),
            used)
            << given;
    }
}

} // namespace
} // namespace murla
