// The HTTP client over WinHTTP against a real loopback server: redirects, error statuses, bodies that
// stream or break off, refused connections.
#include "pellwick/platform/http_client.h"

#include <gtest/gtest.h>

#include <string>

#include "tests/windows/loopback_server.h"

namespace pellwick::platform {
namespace {

using test::answer;
using test::LoopbackServer;
using test::Routes;

// Every test starts from this request and only changes what it needs; the 10-second timeout keeps
// a stuck exchange with the loopback server from hanging the run.
HttpRequest get(const LoopbackServer& server, const std::string& path) {
    HttpRequest request;
    request.url = server.url(path);
    request.timeout = std::chrono::seconds(10);
    return request;
}

class WinHttpClient : public ::testing::Test {
  protected:
    // Runs once for the whole suite, before the first test sends anything.
    static void SetUpTestSuite() { http_global_init(); }
};

TEST_F(WinHttpClient, FollowsRedirectsAndPostBecomesAGetAfter303) {
    LoopbackServer server(Routes{
        {"/start", answer("302 Found", "", "Location: /middle\r\n")},
        {"/middle", answer("308 Permanent Redirect", "", "Location: /final?x=1\r\n")},
        {"/final?x=1", answer("200 OK", "arrived", "Content-Type: text/plain\r\n")},
        {"/form", answer("303 See Other", "", "Location: /final?x=1\r\n")},
    });
    // The chain is /start, then 302 to /middle, then 308 to /final?x=1, so response.url must name
    // the last address and not the one asked for.
    const auto response = http_send(get(server, "/start"));
    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.body, "arrived");
    EXPECT_EQ(response.header("content-type"), "text/plain");
    EXPECT_EQ(response.url, server.url("/final?x=1"));

    auto post = get(server, "/form");
    post.method = "POST";
    post.body = "code=abc";
    post.headers = {{"Content-Type", "application/x-www-form-urlencoded"}};
    EXPECT_EQ(http_send(post).body, "arrived");
    // The first send made three requests (/start, /middle, /final?x=1), so the POST to /form is
    // index 3 and its follow-up to /final?x=1 is index 4, five in all.
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 5u);
    EXPECT_TRUE(requests[3].starts_with("POST /form ")) << requests[3];
    // The form body comes right after the blank line that ends the headers.
    EXPECT_TRUE(requests[3].ends_with("\r\n\r\ncode=abc")) << requests[3];
    EXPECT_TRUE(requests[4].starts_with("GET /final?x=1 ")) << requests[4];
    // After a 303 the retry is a GET to the Location, without the POST body.
    EXPECT_EQ(requests[4].find("code=abc"), std::string::npos) << "the body is not sent again";
}

TEST_F(WinHttpClient, ErrorStatusCarriesItsBody) {
    LoopbackServer server(Routes{{"/missing", answer("404 Not Found", "<p>gone</p>")}});
    try {
        http_send(get(server, "/missing"));
        FAIL() << "a 404 is not a success";
    } catch (const HttpStatusError& error) {
        EXPECT_EQ(error.status(), 404);
        EXPECT_EQ(error.response().body, "<p>gone</p>");
    }
}

TEST_F(WinHttpClient, SinkReceivesTheWholeBodyInPieces) {
    // 3 MiB plus 17 bytes, not a round size, with letters cycling a to z, so a lost, doubled or
    // reordered chunk changes the content.
    std::string big(3 * 1024 * 1024 + 17, '\0');
    for (std::size_t i = 0; i < big.size(); ++i) big[i] = static_cast<char>('a' + i % 26);
    LoopbackServer server(Routes{{"/update", answer("200 OK", big, "Content-Type: application/octet-stream\r\n")}});
    auto request = get(server, "/update");
    std::string received;
    int pieces = 0;
    request.body_sink = [&](const HttpResponse& head, std::string_view chunk) {
        EXPECT_EQ(head.status, 200);
        received.append(chunk);
        ++pieces;
    };
    const auto response = http_send(request);
    // With a sink set, the body goes only to the callback and the returned response carries none
    // of it.
    EXPECT_TRUE(response.body.empty());
    EXPECT_EQ(received.size(), big.size());
    EXPECT_TRUE(received == big);
    // More than one call shows the body was handed over as it arrived, not once at the end.
    EXPECT_GT(pieces, 1);
}

// A download that breaks off must never look complete, whether collected or streamed.
TEST_F(WinHttpClient, BodyCutShortAndRefusedConnectionsAreNetworkErrors) {
    // The header announces 1000 bytes, but only the 15 bytes of "only part of it" follow.
    LoopbackServer server(Routes{{"/cut", "HTTP/1.1 200 OK\r\nContent-Length: 1000\r\n\r\nonly part of it"}});
    // The same cut-off body must fail both when collected and when passed to a sink.
    for (bool streamed : {false, true}) {
        auto request = get(server, "/cut");
        if (streamed) request.body_sink = [](const HttpResponse&, std::string_view) {};
        try {
            http_send(request);
            ADD_FAILURE() << "a short body was accepted";
        } catch (const HttpNetworkError& error) {
            const std::string text = error.what();
            EXPECT_TRUE(text.starts_with("The download from " + request.url +
                                         " broke off after 15 of 1000 bytes"))
                << text;
            EXPECT_EQ(text.find("successfully"), std::string::npos) << text;
        }
    }

    std::string refused_url;
    {
        LoopbackServer closed(Routes{});
        refused_url = closed.url("/");
    }
    HttpRequest refused;
    refused.url = refused_url;
    // A shorter limit than get() gives, since the send is expected to fail at once.
    refused.timeout = std::chrono::seconds(5);
    EXPECT_THROW(http_send(refused), HttpNetworkError);
}

}  // namespace
}  // namespace pellwick::platform
