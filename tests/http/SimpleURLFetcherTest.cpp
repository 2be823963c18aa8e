#include "http/SimpleURLFetcher.h"
#include "http/SimpleURLFetcherCallback.h"
#include "tests/support/HttpServer.h"
#include "tests/support/LogCapture.h"
#include "tests/support/TempDirectory.h"

#include <atomic>
#include <cstdlib>
#include <fstream>
#include <gmock/gmock.h>
#include <memory>
#include <string>
#include <vector>

#include <fcntl.h>
#include <sys/stat.h>

namespace
{

using testing::AllOf;
using testing::Contains;
using testing::ElementsAre;
using testing::HasSubstr;
using testing::Pair;
using testing::UnorderedElementsAre;

using Http::SimpleURLFetcher;
using Http::SimpleURLFetcherResult;

std::string BodyOf(const SimpleURLFetcherResult& result)
{
    return {result.body.begin(), result.body.end()};
}

HttpServer::Handler Answering(const std::string& bytes)
{
    return [bytes](HttpServer::Exchange& exchange) { exchange.Send(bytes); };
}

// One fetcher: no verb may send what the previous one left in the handle.
TEST(SimpleURLFetcher, VerbSendsNothingOfThePreviousRequest)
{
    HttpServer server(Answering(HttpServer::Answer(200)));
    SimpleURLFetcher fetcher(server.Url("/x"), "");
    const std::string large(100'000, 'p'); // libcurl announces a body of this size with "Expect: 100-continue"
    fetcher.PUT(large, "text/put", {});
    fetcher.POST(large, "text/post", {{"X-Mine", "1"}});
    fetcher.SetAuthorization("Bearer token");
    fetcher.DELETE("text/delete", {{"Accept", ""}});
    fetcher.POST("form", "multipart/form-data", {{"Authorization", "own"}});
    fetcher.SetSimpleAuthentication("user", "password");
    fetcher.GET({});
    fetcher.POST("", "", {});
    EXPECT_EQ(fetcher.GET({}).effectiveUrl, server.Url("/x"));

    const std::vector<HttpServer::Request> requests = server.Requests().Get();
    ASSERT_EQ(requests.size(), 7u);
    std::string methods;
    for (const HttpServer::Request& request : requests)
    {
        methods += request.m_method + ' ';
        EXPECT_FALSE(request.m_headers.contains("Expect"));
    }
    EXPECT_EQ(methods, "PUT POST DELETE POST GET POST GET ");
    EXPECT_EQ(requests[0].m_body, large);
    EXPECT_THAT(requests[0].m_headers, Contains(Pair("Content-Type", "text/put")));
    EXPECT_EQ(requests[1].m_body, large);
    EXPECT_THAT(requests[1].m_headers,
                AllOf(Contains(Pair("Content-Type", "text/post")), Contains(Pair("X-Mine", "1"))));
    EXPECT_THAT(requests[2].m_headers,
                AllOf(Contains(Pair("Content-Type", "text/delete")), Contains(Pair("Authorization", "Bearer token"))));
    EXPECT_FALSE(requests[2].m_headers.contains("Accept"));
    EXPECT_THAT(requests[3].m_headers, Contains(Pair("Authorization", "own")));
    EXPECT_THAT(requests[3].m_headers.at("Content-Type"), testing::StartsWith("multipart/form-data; boundary="));
    EXPECT_THAT(requests[3].m_body, AllOf(HasSubstr("name=\"metadata\""), HasSubstr("application/json"),
                                          HasSubstr("name=\"file\""), HasSubstr("\r\n\r\nform\r\n")));
    EXPECT_THAT(requests[4].m_headers, Contains(Pair("Authorization", "Basic dXNlcjpwYXNzd29yZA==")));
    EXPECT_THAT(requests[5].m_headers, Contains(Pair("Content-Length", "0")));
    EXPECT_FALSE(requests[6].m_headers.contains("Content-Length") || requests[6].m_headers.contains("Content-Type"));
}

TEST(SimpleURLFetcher, HeadersAreThoseOfTheFinalResponse)
{
    HttpServer server(
        [](HttpServer::Exchange& exchange)
        {
            exchange.Send(exchange.Asked().m_target == "/old"
                              ? HttpServer::Answer(302, {"Location: /new", "Retry-After: 9"}, "moved")
                              : "HTTP/1.1 103 Early\r\nX-Early: 1\r\n\r\n" +
                                    HttpServer::Answer(200,
                                                       {"ETag:  \"a:b\" \t", "x-twice: 1", "x-twice: 2", "X-Twice: 3",
                                                        "X-Empty:", "Refresh: 5"},
                                                       "new"));
        });
    SimpleURLFetcher fetcher(server.Url("/old"), "");
    const SimpleURLFetcherResult stayed = fetcher.GET({});
    EXPECT_EQ(stayed.httpStatus, 302) << "redirects are not followed by default";
    EXPECT_EQ(stayed.redirectUrl, server.Url("/new"));
    EXPECT_EQ(BodyOf(stayed), "moved");

    fetcher.SetFollowRedirects(true);
    const SimpleURLFetcherResult followed = fetcher.GET({});
    EXPECT_EQ(followed.effectiveUrl, server.Url("/new"));
    EXPECT_THAT(followed.headers,
                UnorderedElementsAre(Pair("ETag", " \"a:b\""), Pair("x-twice", "2"), Pair("X-Twice", "3"),
                                     Pair("X-Empty", ""), Pair("Refresh", "5"), Pair("Content-Length", "3")));
    EXPECT_EQ(followed.ETag(), " \"a:b\"");
    EXPECT_EQ(followed.Refresh(), "5");
}

TEST(SimpleURLFetcher, FailedTransfersAndStatusesAreRetried)
{
    LogCapture log("7");
    HttpServer server(
        [](HttpServer::Exchange& exchange)
        {
            if (exchange.Number() == 0)
            {
                exchange.Send("HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\ncut");
                exchange.Close();
            }
            else
            {
                exchange.Send(HttpServer::Answer(exchange.Number() < 3 ? 500 : 200, {}, exchange.Asked().m_body));
            }
        });
    std::vector<int> pauses;
    const auto pause = [&pauses](int seconds)
    {
        pauses.push_back(seconds);
        return pauses.size() < 10;
    };
    SimpleURLFetcher fetcher(server.Url("/"), "");
    fetcher.SetPause(pause);
    fetcher.SetRetryDelay(7);
    fetcher.SetRetries(-1);
    const SimpleURLFetcherResult third = fetcher.PUT("whole each time", "", {});
    EXPECT_EQ(third.httpStatus, 200);
    EXPECT_EQ(BodyOf(third), "whole each time");
    EXPECT_THAT(pauses, ElementsAre(7, 7, 7)) << "a body cut short, and two of status 500";
    EXPECT_TRUE(log.Contains("SimpleURLFetcher: retry needed, Curl 18, http 0, retries remaining -1"));
    EXPECT_TRUE(log.Contains("HTTP Retry"));

    // Without a server: two retries for all exchanges together.
    SimpleURLFetcher alone("http://127.0.0.1:" + std::to_string(HttpServer::FreePort()), "");
    alone.SetPause(pause);
    alone.SetRetries(2);
    for (int i = 0; i < 2; ++i)
    {
        const SimpleURLFetcherResult refused = alone.GET({});
        EXPECT_EQ(refused.curlCode, 7);
        EXPECT_EQ(refused.httpStatus, 0);
    }
    EXPECT_THAT(pauses, ElementsAre(7, 7, 7, 0, 0));
}

TEST(SimpleURLFetcher, TimeOutIsNotRetried)
{
    HttpServer server([](HttpServer::Exchange& exchange) { exchange.AwaitPeerGone(); });
    SimpleURLFetcher fetcher(server.Url("/"), "");
    fetcher.SetRetries(-1);
    ASSERT_TRUE(fetcher.SetTimeOut(0.1F));
    EXPECT_FALSE(fetcher.SetTimeOut(-1));
    EXPECT_EQ(fetcher.GET({}).curlCode, 28);
    EXPECT_EQ(server.Requests().Get().size(), 1u);
}

TEST(SimpleURLFetcher, ProxyIsAwaitedAndNeverTakenFromTheEnvironment)
{
    const std::uint16_t port = HttpServer::FreePort();
    setenv("http_proxy", ("http://127.0.0.1:" + std::to_string(port)).c_str(), 1);
    setenv("no_proxy", "*", 1);
    HttpServer server(Answering(HttpServer::Answer(200, {}, "direct")));
    SimpleURLFetcher fetcher(server.Url("/"), "");
    EXPECT_EQ(BodyOf(fetcher.GET({})), "direct");

    fetcher.SetProxy("http://127.0.0.1:" + std::to_string(port));
    std::unique_ptr<HttpServer> proxy;
    std::vector<int> pauses;
    fetcher.SetPause(
        [&](int seconds)
        {
            pauses.push_back(seconds);
            if (pauses.size() == 3)
            {
                proxy = std::make_unique<HttpServer>(Answering(HttpServer::Answer(200, {}, "by proxy")), port);
            }
            return true;
        });
    EXPECT_EQ(BodyOf(fetcher.GET({})), "by proxy");
    EXPECT_THAT(pauses, ElementsAre(5, 5, 5)) << "with no retries at all";
    unsetenv("http_proxy");
    unsetenv("no_proxy");
}

TEST(SimpleURLFetcher, ResponseOverItsLimitEndsWhileItArrives)
{
    std::atomic<std::size_t> sent = 0;
    HttpServer server(
        [&](HttpServer::Exchange& exchange)
        {
            const std::string& target = exchange.Asked().m_target;
            std::string more = "1000\r\n" + std::string(0x1000, 'b') + "\r\n";
            exchange.Close();
            if (target == "/interim")
            {
                more = "HTTP/1.1 100 Continue\r\nX: " + std::string(200, 'i') + "\r\n\r\n";
            }
            else if (target == "/headers")
            {
                exchange.Send("HTTP/1.1 200 OK\r\n");
                more = "X: " + std::string(200, 'h') + "\r\n";
            }
            else
            {
                exchange.Send("HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n");
            }
            while (sent < 100'000'000 && exchange.Send(more))
            {
                sent += more.size();
            }
        });
    SimpleURLFetcher fetcher("", "");
    fetcher.SetTimeOut(20);
    fetcher.SetRetries(-1); // a retry would have no end
    fetcher.SetMaxResponseBytes(1000);
    for (const std::string target : {"/body", "/headers", "/interim"})
    {
        LogCapture log("2");
        fetcher.SetURL(server.Url(target));
        const SimpleURLFetcherResult result = fetcher.GET({});
        EXPECT_EQ(result.curlCode, 23) << target;
        EXPECT_EQ(result.httpStatus, 0);
        EXPECT_TRUE(result.body.empty() && result.headers.empty());
        EXPECT_TRUE(log.Contains("the response from '" + server.Url(target) + "' is longer than 1000 bytes"));
        EXPECT_EQ(log.Lines().size(), 2u) << "that line, and the failure of the fetch\n" << log.Text();
    }
    EXPECT_LT(sent, 100'000'000u) << "the connection was not closed";
}

TEST(SimpleURLFetcher, ResponseOfExactlyItsLimitIsRead)
{
    const std::string exact = HttpServer::Answer(200, {}, std::string(1000, 'b'));
    HttpServer server(Answering(exact));
    SimpleURLFetcher fetcher(server.Url("/"), "");
    fetcher.SetMaxResponseBytes(exact.size());
    EXPECT_EQ(fetcher.GET({}).body.size(), 1000u);
    fetcher.SetMaxResponseBytes(exact.size() - 1);
    EXPECT_EQ(fetcher.GET({}).curlCode, 23);
}

TEST(SimpleURLFetcher, OtherProtocolsAndCredentialsInAUrlAreRefused)
{
    HttpServer server([](HttpServer::Exchange& exchange)
                      { exchange.Send(HttpServer::Answer(302, {"Location: file:///etc/passwd"})); });
    SimpleURLFetcher fetcher("", "");
    const auto codeOf = [&fetcher](const std::string& url)
    {
        fetcher.SetURL(url);
        return fetcher.GET({}).curlCode;
    };
    const std::string host = "127.0.0.1:" + std::to_string(server.Port());
    EXPECT_EQ(codeOf("file:///etc/passwd"), 1);
    EXPECT_EQ(codeOf("ftp://" + host + "/"), 1);
    EXPECT_EQ(codeOf("gopher://" + host + "/"), 1);
    EXPECT_EQ(codeOf("http://admin:admin@" + host + "/"), 67) << "credentials in the URL";
    EXPECT_EQ(codeOf("http://[::1"), 3);
    EXPECT_TRUE(server.Requests().Get().empty());
    fetcher.SetFollowRedirects(true);
    EXPECT_EQ(codeOf(server.Url("/")), 1);
}

TEST(FileFetcherCallback, BodyOfASuccessIsWrittenToTheFile)
{
    const TempDirectory directory;
    const std::string path = directory.Path() + "/file";
    std::vector<Http::HSMResponse> responses;
    const auto respond = [&](int status, const std::string& body, const std::string& fileName)
    {
        Http::HSMFileFetcherCallback callback(
            {[&](const Http::HSMResponse& response) { responses.push_back(response); }, 1, "text", 2, 3}, fileName);
        SimpleURLFetcherResult result;
        result.httpStatus = status;
        result.curlCode = 0;
        result.body.assign(body.begin(), body.end());
        callback.OnResponse("http://there/", result);
        EXPECT_TRUE(responses.back().body.empty());
        return responses.back().success;
    };
    const auto content = [&path]
    {
        std::ifstream stream(path, std::ios::binary);
        return std::string(std::istreambuf_iterator<char>(stream), {});
    };
    const std::string blocks(std::size_t{3} * 4096, 'x');
    EXPECT_FALSE(respond(404, "error page", path));
    EXPECT_FALSE(std::ifstream(path).good());
    for (const std::string& body : {std::string(), blocks, blocks + "y", blocks, blocks.substr(1) + "z"})
    {
        EXPECT_TRUE(respond(200, body, path));
        EXPECT_EQ(content(), body);
    }
    EXPECT_FALSE(respond(500, "error page", path));

    const timespec past[2] = {{1000, 0}, {1000, 0}};
    utimensat(AT_FDCWD, path.c_str(), past, 0);
    EXPECT_TRUE(respond(200, content(), path));
    struct stat status = {};
    stat(path.c_str(), &status);
    EXPECT_EQ(status.st_mtime, 1000) << "written although it held the body already";

    const LogCapture log;
    EXPECT_FALSE(respond(200, "body", directory.Path() + "/missing/file"));
    EXPECT_FALSE(respond(200, "body", "/dev/full"));
    EXPECT_EQ(log.Count(DPrint::LEVEL_ERROR), 2u) << log.Text();
}

} // namespace
