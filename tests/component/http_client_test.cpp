// The HTTP client against the real stand-in server on loopback: redirect rules, errors, streaming.
#include "pellwick/platform/http_client.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <chrono>

#include "tests/support/standin.h"

namespace pellwick::platform {
namespace {

using nlohmann::json;
using test::Standin;

// Each test gets its own Standin server on a loopback address, with proxy variables set so
// requests bypass any proxy; get and post build requests aimed at that server.
class HttpClientTest : public ::testing::Test {
  protected:
    // Runs once for the whole suite, before the first test calls http_send.
    static void SetUpTestSuite() { http_global_init(); }

    // The method is left at HttpRequest's default. The 10 s timeout makes a server that never
    // answers fail the test instead of stalling it.
    HttpRequest get(const std::string& path) {
        HttpRequest request;
        request.url = standin_.url(path);
        request.timeout = std::chrono::seconds(10);
        return request;
    }
    // Starts from get, so it keeps the same url and timeout. X-Kept is the header the redirect
    // tests expect to survive a change to GET, while Content-Type must be dropped.
    HttpRequest post(const std::string& path, const std::string& body) {
        HttpRequest request = get(path);
        request.method = "POST";
        request.body = body;
        request.headers = {{"Content-Type", "application/x-www-form-urlencoded"}, {"X-Kept", "yes"}};
        return request;
    }
    // For example, redirect_to("/landing", 302, 10) gives
    // "/redirect?to=/landing&code=302&hops=10". The target is inserted as is, so callers pass
    // plain paths.
    static std::string redirect_to(const std::string& target, int code, int hops = 1) {
        return "/redirect?to=" + target + "&code=" + std::to_string(code) + "&hops=" + std::to_string(hops);
    }

    // Test traffic stays on loopback even where the machine has a proxy configured.
    test::ScopedEnv no_proxy_{"no_proxy", "*"};
    // Both spellings are set because each case form is looked up; "*" exempts every host.
    test::ScopedEnv no_proxy_upper_{"NO_PROXY", "*"};
    // Declared after the two ScopedEnv members, so the environment is set before the server starts
    // and restored only after it stops, because members are destroyed in reverse order.
    Standin standin_{"127.0.0.2"};
};

// A GET is followed through each of the five redirect codes. With one hop per code the server sees
// two requests per code, ten in all.
TEST_F(HttpClientTest, GetFollowsEveryRedirectStatus) {
    standin_.route({{"path", "/landing"}, {"body", "arrived"}});
    for (int code : {301, 302, 303, 307, 308}) {
        const auto response = http_send(get(redirect_to("/landing", code)));
        EXPECT_EQ(response.status, 200) << code;
        EXPECT_EQ(response.body, "arrived") << code;
        EXPECT_EQ(response.url, standin_.url("/landing")) << code;
    }
    const auto seen = standin_.requests();
    // 5 codes × (redirect + landing) = 10 requests, so seen[1] is the landing request from the 301
    // round.
    ASSERT_EQ(seen.size(), 10u);
    EXPECT_EQ(seen[1]["method"], "GET");
    EXPECT_EQ(seen[1]["path"], "/landing");
}

// For 301, 302 and 303 a POST is re-sent as a GET. The body and its content headers are dropped,
// and the other request headers are kept.
TEST_F(HttpClientTest, PostBecomesABodilessGetAfter301To303) {
    // "*" accepts any method, so if the client re-posted, the landing route would still answer and
    // the checks on seen[1] would catch it.
    standin_.route({{"method", "*"}, {"path", "/landing"}, {"body", "arrived"}});
    for (int code : {301, 302, 303}) {
        // Empties the request log, so each code's pair is seen[0] and seen[1]. The /landing route
        // is still expected to answer afterwards.
        standin_.clear();
        const auto response = http_send(post(redirect_to("/landing", code), "a=1&b=2"));
        EXPECT_EQ(response.body, "arrived") << code;

        const auto seen = standin_.requests();
        ASSERT_EQ(seen.size(), 2u) << code;
        EXPECT_EQ(seen[0]["method"], "POST");
        EXPECT_EQ(seen[0]["body"], "a=1&b=2");
        EXPECT_EQ(seen[0]["headers"]["content-type"], "application/x-www-form-urlencoded");
        EXPECT_EQ(seen[1]["method"], "GET") << code;
        EXPECT_EQ(seen[1]["body"], "") << code;
        EXPECT_FALSE(seen[1]["headers"].contains("content-type")) << code;
        // A bodiless GET carries neither content header.
        EXPECT_FALSE(seen[1]["headers"].contains("content-length")) << code;
        EXPECT_EQ(seen[1]["headers"]["x-kept"], "yes") << code;
    }
}

// A POST answered with 307 or 308 is not followed. The redirect itself is reported as an
// HttpStatusError.
TEST_F(HttpClientTest, PostIsNotRedirectedBy307Or308) {
    for (int code : {307, 308}) {
        standin_.clear();
        try {
            // No /landing route is needed: the count of one below shows that only the POST reached
            // the server.
            http_send(post(redirect_to("/landing", code), "a=1"));
            ADD_FAILURE() << code << " was followed";
        } catch (const HttpStatusError& error) {
            EXPECT_EQ(error.status(), code);
            // The error keeps the redirect's own response, Location included.
            EXPECT_EQ(error.response().header("location"), "/landing");
        }
        EXPECT_EQ(standin_.requests().size(), 1u) << code;
    }
}

// A 3xx without Location can't be followed, so it is treated as a failed status that carries its
// body.
TEST_F(HttpClientTest, RedirectWithoutLocationIsTheFinalAnswer) {
    standin_.route({{"path", "/nowhere"}, {"status", 302}, {"body", "stuck"}});
    try {
        http_send(get("/nowhere"));
        ADD_FAILURE() << "no error";
    } catch (const HttpStatusError& error) {
        EXPECT_EQ(error.status(), 302);
        EXPECT_EQ(error.response().body, "stuck");
    }
}

// First a ten-hop chain must reach /landing. Then a route that redirects to itself forever must
// stop after ten followed redirects, and the eleventh 307 is raised as the answer.
TEST_F(HttpClientTest, TenRedirectsAreFollowedAndTheEleventhIsTheAnswer) {
    standin_.route({{"path", "/landing"}, {"body", "arrived"}});
    // hops=10 means ten redirect answers and then /landing: eleven requests, all within the limit.
    EXPECT_EQ(http_send(get(redirect_to("/landing", 302, 10))).body, "arrived");
    standin_.clear();
    standin_.route({{"path", "/loop"}, {"status", 307}, {"location", "/loop"}, {"body", "around"}});
    try {
        http_send(get("/loop"));
        ADD_FAILURE() << "eleven redirects were followed";
    } catch (const HttpStatusError& error) {
        EXPECT_EQ(error.status(), 307);
        EXPECT_EQ(error.response().body, "around");
        EXPECT_EQ(error.response().header("location"), "/loop");
    }
    // The first /loop request plus ten followed redirects makes 11. A twelfth request would mean
    // the eleventh Location was fetched.
    EXPECT_EQ(standin_.requests().size(), 11u) << "the eleventh Location is not fetched";
}

// Exactly LIMIT bytes are accepted and LIMIT+1 are refused with HTTP_BODY_TOO_LARGE. This holds
// whether the body goes to response.body or to body_sink, and also for error statuses and bodies
// with no length or end.
TEST_F(HttpClientTest, ABodyPastTheRequestsBoundIsNoAnswer) {
    constexpr std::size_t LIMIT = 100 * 1000;
    struct Case {
        json route;
        bool to_sink;
        bool answers;
    };
    // Each case gives the route for /big, whether a sink takes the body, and whether http_send
    // should return.
    const Case cases[] = {
        {{{"body", std::string(LIMIT, 'a')}}, false, true},
        {{{"body", std::string(LIMIT, 'a')}}, true, true},
        {{{"body", std::string(LIMIT + 1, 'a')}}, false, false},
        {{{"body", std::string(LIMIT + 1, 'a')}}, true, false},
        {{{"status", 500}, {"body", std::string(LIMIT + 1, 'a')}}, false, false},
        // Without a length, without an end: the bound ends it.
        {{{"endless", true}}, false, false},
        {{{"endless", true}}, true, false},
        {{{"status", 404}, {"endless", true}}, false, false},
    };
    for (const auto& c : cases) {
        auto route = c.route;
        route["path"] = "/big";
        standin_.route(route);
        auto request = get("/big");
        request.body_limit = LIMIT;
        std::size_t received = 0;
        // received counts what the sink got, so it can be checked against LIMIT even when the
        // transfer fails.
        if (c.to_sink) request.body_sink = [&](const HttpResponse&, std::string_view chunk) { received += chunk.size(); };
        // A failure label cut to 80 characters, because a route can hold a 100 001-character body.
        const auto what = route.dump().substr(0, 80) + (c.to_sink ? " to the sink" : "");
        try {
            const auto response = http_send(request);
            EXPECT_TRUE(c.answers) << what;
            // On success exactly LIMIT bytes arrive, in the sink or in response.body.
            EXPECT_EQ(c.to_sink ? received : response.body.size(), LIMIT) << what;
        } catch (const HttpNetworkError& error) {
            EXPECT_FALSE(c.answers) << what;
            // Over-length and endless bodies fail the same way, with the client's own error
            // category rather than a curl code.
            EXPECT_EQ(error.code(), std::error_code(HTTP_BODY_TOO_LARGE, http_category())) << what;
            // The sink may have taken part of the body before the bound stopped it, but never more
            // than LIMIT.
            EXPECT_LE(received, LIMIT) << what;
        }
    }
}

// A non-2xx status raises HttpStatusError carrying the server's body and headers.
TEST_F(HttpClientTest, ErrorStatusCarriesItsBodyAndHeaders) {
    standin_.route({{"method", "POST"},
                    {"path", "/auth/callback"},
                    {"status", 418},
                    {"headers", {{"Content-Type", "text/html"}}},
                    {"body", "<p>no state</p>"}});
    try {
        http_send(post("/auth/callback?code=1", "x"));
        ADD_FAILURE() << "no error";
    } catch (const HttpStatusError& error) {
        EXPECT_EQ(error.status(), 418);
        EXPECT_EQ(error.response().body, "<p>no state</p>");
        EXPECT_EQ(error.response().header("content-type"), "text/html");
    }
}

// Only the request's own headers go out: no User-Agent, no Expect and no form Content-Type added
// by curl.
TEST_F(HttpClientTest, SendsOnlyTheRequestsOwnHeadersAndBody) {
    standin_.route({{"method", "*"}, {"path", "/echo"}, {"echo", true}});
    auto request = post("/echo?state=abc", "");
    // Replacing the headers drops post's Content-Type and X-Kept. X-Empty checks that a header
    // with an empty value is still sent.
    request.headers = {{"X-Empty", ""}};
    const auto echoed = json::parse(http_send(request).body);
    EXPECT_EQ(echoed["method"], "POST");
    EXPECT_EQ(echoed["path"], "/echo?state=abc");
    EXPECT_EQ(echoed["headers"]["x-empty"], "");
    // An empty POST body is still announced with Content-Length 0.
    EXPECT_EQ(echoed["headers"]["content-length"], "0");
    EXPECT_FALSE(echoed["headers"].contains("content-type")) << "no form type of curl's own";
    EXPECT_FALSE(echoed["headers"].contains("user-agent"));
    EXPECT_FALSE(echoed["headers"].contains("expect"));

    // A 200 000-byte body must be sent and echoed back whole.
    const std::string big(200000, 'b');
    auto large = post("/echo", big);
    EXPECT_EQ(json::parse(http_send(large).body)["body"], big);
}

// A 2xx body given to body_sink arrives in several chunks, in order, each with the response head.
// It is not also kept in response.body.
TEST_F(HttpClientTest, SinkReceivesA2xxBodyInChunks) {
    // "0123456789" repeated 300 000 times is 3 000 000 bytes, where byte n is the digit n % 10.
    standin_.route({{"path", "/download/windows"},
                    {"body", "0123456789"},
                    {"repeat", 300000},
                    {"headers", {{"Content-Type", "application/octet-stream"}}}});
    auto request = get("/download/windows");
    size_t received = 0, chunks = 0;
    bool order_kept = true;
    request.body_sink = [&](const HttpResponse& head, std::string_view chunk) {
        EXPECT_EQ(head.status, 200);
        EXPECT_EQ(head.header("content-type"), "application/octet-stream");
        for (size_t i = 0; i < chunk.size(); ++i)
            order_kept &= chunk[i] == static_cast<char>('0' + (received + i) % 10);
        received += chunk.size();
        ++chunks;
    };
    const auto response = http_send(request);
    EXPECT_EQ(received, 3000000u);
    // More than one call shows the body was streamed, not handed over at once.
    EXPECT_GT(chunks, 1u);
    EXPECT_TRUE(order_kept);
    EXPECT_TRUE(response.body.empty());
}

// A sink is never called for an error status, whose body goes into the error instead. An exception
// thrown from the sink ends the transfer and reaches the caller unchanged.
TEST_F(HttpClientTest, SinkIsNotFedAnErrorBodyAndItsExceptionAbortsTheTransfer) {
    standin_.route({{"path", "/missing"}, {"status", 404}, {"body", "not here"}});
    auto request = get("/missing");
    request.body_sink = [](const HttpResponse&, std::string_view) {
        ADD_FAILURE() << "sink fed an error body";
    };
    try {
        http_send(request);
        ADD_FAILURE() << "no error";
    } catch (const HttpStatusError& error) {
        EXPECT_EQ(error.response().body, "not here");
    }

    // A million-byte body, so the transfer is still running when the sink first throws.
    standin_.route({{"path", "/big"}, {"body", "x"}, {"repeat", 1000000}});
    request = get("/big");
    request.body_sink = [](const HttpResponse&, std::string_view) { throw std::runtime_error("disk full"); };
    // The inner catch checks that the message is the sink's own, then rethrows so EXPECT_THROW can
    // see the type.
    EXPECT_THROW(
        {
            try {
                http_send(request);
            } catch (const std::runtime_error& error) {
                EXPECT_STREQ(error.what(), "disk full");
                throw;
            }
        },
        std::runtime_error);
}

// The route announces 5000 bytes but sends only 100. The early end is reported as
// CURLE_PARTIAL_FILE, with or without a sink.
TEST_F(HttpClientTest, BodyCutShortIsANetworkError) {
    standin_.route({{"path", "/download/windows"}, {"body", "x"}, {"repeat", 100}, {"content_length", 5000}});
    for (bool to_sink : {false, true}) {
        auto request = get("/download/windows");
        if (to_sink) request.body_sink = [](const HttpResponse&, std::string_view) {};
        try {
            http_send(request);
            ADD_FAILURE() << "a short body was accepted";
        } catch (const HttpNetworkError& error) {
            EXPECT_EQ(error.code().value(), CURLE_PARTIAL_FILE) << error.what();
        }
    }
}

// With no_proxy unset and http_proxy pointing at the Standin, a request for a host that is never
// resolved goes to the proxy.
TEST_F(HttpClientTest, UsesTheEnvironmentsProxy) {
    // These overrides are local to the test, so they are restored at its end, before the fixture's
    // own.
    test::ScopedEnv no_proxy("no_proxy", std::nullopt);
    test::ScopedEnv no_proxy_upper("NO_PROXY", std::nullopt);
    test::ScopedEnv proxy("http_proxy", standin_.url());
    HttpRequest request;
    request.url = "http://server.test:8001/v1/health";  // never resolved here: the proxy gets it
    EXPECT_EQ(json::parse(http_send(request).body)["status"], "ok");
    const auto seen = standin_.requests();
    ASSERT_EQ(seen.size(), 1u);
    // A proxied request carries the full URL as its target and the original host and port in Host.
    EXPECT_EQ(seen[0]["path"], "http://server.test:8001/v1/health");
    EXPECT_EQ(seen[0]["headers"]["host"], "server.test:8001");
}

// A second Standin serving TLS on another loopback address. Its certificate is not trusted, so
// verification must fail.
TEST_F(HttpClientTest, UntrustedCertificateIsANetworkError) {
    Standin tls_server("127.0.0.3", /*tls=*/true);
    HttpRequest request;
    request.url = tls_server.url("/v1/health");
    try {
        http_send(request);
        ADD_FAILURE() << "an untrusted certificate was accepted";
    } catch (const HttpNetworkError& error) {
        EXPECT_EQ(error.code().value(), CURLE_PEER_FAILED_VERIFICATION) << error.what();
    }
}

TEST_F(HttpClientTest, RefusedConnectionIsANetworkError) {
    HttpRequest request;
    // unused_port gives a port with nothing listening, so the connection is refused.
    request.url = "http://127.0.0.2:" + std::to_string(test::unused_port("127.0.0.2")) + "/v1/health";
    EXPECT_THROW(http_send(request), HttpNetworkError);
}

// The route never answers, and the 500 ms timeout must end the request with
// CURLE_OPERATION_TIMEDOUT.
TEST_F(HttpClientTest, SilentServerIsCutOffByTheTimeout) {
    standin_.route({{"path", "/silent"}, {"hang", true}});
    auto request = get("/silent");
    request.timeout = std::chrono::milliseconds(500);
    const auto start = std::chrono::steady_clock::now();
    try {
        http_send(request);
        ADD_FAILURE() << "no error";
    } catch (const HttpNetworkError& error) {
        EXPECT_EQ(error.code().value(), CURLE_OPERATION_TIMEDOUT) << error.what();
    }
    // The 20 s bound is far above 500 ms. It checks only that the wait ends.
    EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(20)) << "the wait is bounded";
}

}  // namespace
}  // namespace pellwick::platform
