// The relay between a real client (raw bytes on a socket, as a browser sends them) and the stand-in server
// on 127.0.0.2: what is forwarded, and what the browser gets back for each kind of server answer.
#include <gtest/gtest.h>

#include <atomic>
#include <condition_variable>
#include <future>
#include <mutex>

#include "pellwick/desktop/pages.h"
#include "pellwick/desktop/relay.h"
#include "tests/support/raw_http.h"
#include "tests/support/standin.h"

namespace pellwick::desktop {
namespace {

using nlohmann::json;
using test::parse_answer;
using test::raw_exchange;
using test::RawAnswer;

const std::string CONNECTED = page("Connected", "You can close this tab and go back to Velmora Tallyfold.");
const std::string UNREACHABLE = page(
    "Couldn't reach Velmora Tallyfold",
    "The sign-in finished, but the server didn't answer. Check your connection and try again in the app.");

// What a browser sends besides the request line: none of it may reach the server.
constexpr const char* BROWSER_HEADERS =
    "Host: 127.0.0.1\r\nUser-Agent: Mozilla/5.0 Browser\r\nCookie: session=secret\r\n"
    "Referer: https://accounts.example/consent\r\nAccept: text/html\r\n";

class RelayForward : public ::testing::Test {
  protected:
    void SetUp() override {
        port_ = test::unused_port("127.0.0.1");
        start_relay(server_.url(), {{"callback_port", port_}}, [this] { ++callbacks_; });
    }
    RawAnswer send(const std::string& request_line, const std::string& extra = "",
                   const std::string& body = "") {
        const auto raw = raw_exchange(port_, request_line + "\r\n" + BROWSER_HEADERS + extra + "\r\n" + body);
        auto answer = parse_answer(raw);
        EXPECT_TRUE(answer) << request_line << " got: " << raw;
        return answer.value_or(RawAnswer{});
    }
    // The one request the server saw since the last clear.
    json seen() {
        const auto requests = server_.requests();
        EXPECT_EQ(requests.size(), 1u);
        server_.clear();
        return requests.empty() ? json::object() : requests.back();
    }

    test::Standin server_{"127.0.0.2"};
    int port_ = 0;
    std::atomic<int> callbacks_{0};
};

TEST_F(RelayForward, AGetIsForwardedWithItsQueryUntouchedAndNoneOfTheBrowsersHeaders) {
    server_.route({{"method", "GET"},
                   {"path", "/auth/callback"},
                   {"status", 200},
                   {"body", "{\"ok\":true}"},
                   {"headers", {{"Set-Cookie", "server=1"}, {"Content-Type", "application/json"}}}});
    const auto answer = send("GET /auth/callback?code=a%2Fb+c&state=x%20y&empty=&x=%E2%9C%93 HTTP/1.1",
                             "Content-Length: 4\r\n", "junk");
    const auto request = seen();
    EXPECT_EQ(request["method"], "GET");
    EXPECT_EQ(request["path"], "/auth/callback?code=a%2Fb+c&state=x%20y&empty=&x=%E2%9C%93");
    EXPECT_EQ(request["body"], "");
    for (const auto* name : {"cookie", "referer", "content-type", "content-length"})
        EXPECT_FALSE(request["headers"].contains(name)) << name;
    EXPECT_NE(request["headers"].value("user-agent", ""), "Mozilla/5.0 Browser");

    EXPECT_EQ(answer.status_line, "HTTP/1.0 200 OK");
    std::vector<std::string> names;
    for (const auto& [name, value] : answer.headers) names.push_back(name);
    EXPECT_EQ(names, (std::vector<std::string>{"Server", "Date", "Content-Type", "Content-Length"}));
    EXPECT_TRUE(answer.header("Server")->starts_with("VelmoraTallyfoldRelay"));
    EXPECT_EQ(answer.header("Content-Type"), "text/html; charset=utf-8");
    EXPECT_EQ(answer.body, CONNECTED);
    EXPECT_EQ(answer.header("Content-Length"), std::to_string(CONNECTED.size()));
    EXPECT_EQ(callbacks_, 1);
}

TEST_F(RelayForward, APostCarriesItsBodyAndOnlyItsContentType) {
    server_.route({{"method", "POST"}, {"path", "/oauth/callback"}, {"status", 200}});
    struct Case {
        std::string headers, body, forwarded_type;
    };
    const Case cases[] = {
        {"Content-Type: application/json\r\nContent-Length: 13\r\n", "{\"code\":\"1\"}\n",
         "application/json"},
        {"Content-Length: 17\r\n", "code=1&state=abc\n", "application/x-www-form-urlencoded"},
        {"", "", "application/x-www-form-urlencoded"},
        {"Content-Length: 0\r\n", "", "application/x-www-form-urlencoded"},
        // An empty length says "no body" as a missing one does.
        {"Content-Length:\r\n", "", "application/x-www-form-urlencoded"},
        {"content-length: \t\r\nContent-Type: text/plain\r\n", "", "text/plain"},
    };
    for (const auto& c : cases) {
        const auto answer = send("POST /oauth/callback?state=s HTTP/1.0", c.headers, c.body);
        EXPECT_EQ(answer.status, 200) << c.headers;
        const auto request = seen();
        EXPECT_EQ(request["method"], "POST");
        EXPECT_EQ(request["path"], "/oauth/callback?state=s");
        EXPECT_EQ(request["body"], c.body);
        EXPECT_EQ(request["headers"].value("content-type", ""), c.forwarded_type);
        EXPECT_FALSE(request["headers"].contains("cookie"));
    }
    EXPECT_EQ(callbacks_, 6);
}

TEST_F(RelayForward, EachKindOfServerAnswerReachesTheBrowserAsItShould) {
    struct Case {
        std::string method;
        json route;        // what the server does at the path
        int status;        // what the browser gets
        std::string page;  // and the page it gets
        int callbacks;     // whether the window came forward
    };
    const std::string json_error = R"({"error":"invalid_state","detail":"<none>"})";
    // The relay reads at most 1 MiB of the server's answer.
    const std::string largest(1024 * 1024, 'x');
    // A redirect that leads back to itself, with a body to tell it by.
    server_.route({{"method", "*"}, {"path", "/loop"}, {"status", 302}, {"location", "/loop"}, {"body", "again"}});
    const Case cases[] = {
        {"GET", {{"status", 201}}, 201, CONNECTED, 1},
        {"GET", {{"status", 204}}, 204, CONNECTED, 1},
        {"GET", {{"status", 302}, {"location", "/app"}}, 200, CONNECTED, 1},
        {"GET", {{"status", 307}, {"location", "/redirect?to=/app&hops=3"}}, 200, CONNECTED, 1},
        {"POST", {{"status", 303}, {"location", "/app"}}, 200, CONNECTED, 1},
        // A POST is not repeated after 307 or 308: the server's answer goes to the browser as it is.
        {"POST", {{"status", 307}, {"location", "/app"}, {"body", "moved"}}, 307, "moved", 0},
        {"POST", {{"status", 308}, {"location", "/app"}, {"body", "moved"}}, 308, "moved", 0},
        {"GET",
         {{"status", 400}, {"body", json_error}, {"headers", {{"Content-Type", "application/json"}}}},
         400,
         json_error,
         0},
        {"GET", {{"status", 500}, {"body", "broken"}}, 500, "broken", 0},
        {"GET", {{"status", 404}, {"body", ""}}, 404, "", 0},
        // A successful answer whose body breaks off is no answer.
        {"GET", {{"status", 200}, {"body", "short"}, {"content_length", 100}}, 502, UNREACHABLE, 0},
        // Ten redirects are followed; the eleventh is the server's answer, passed on as it is.
        {"GET", {{"status", 302}, {"location", "/redirect?to=/app&hops=9"}}, 200, CONNECTED, 1},
        {"GET", {{"status", 302}, {"location", "/loop"}}, 302, "again", 0},
        // An answer longer than the relay reads is no answer, whatever its status.
        {"GET", {{"status", 400}, {"body", largest}}, 400, largest, 0},
        {"GET", {{"status", 400}, {"body", largest + "y"}}, 502, UNREACHABLE, 0},
        {"GET", {{"status", 200}, {"endless", true}}, 502, UNREACHABLE, 0},
        {"GET", {{"status", 500}, {"endless", true}}, 502, UNREACHABLE, 0},
    };
    for (const auto& c : cases) {
        auto route = c.route;
        route["method"] = c.method;
        route["path"] = "/github/oauth/callback";
        server_.route(route);
        const int before = callbacks_;
        const auto answer =
            send(c.method + " /github/oauth/callback?code=1 HTTP/1.0",
                 c.method == "POST" ? "Content-Length: 6\r\n" : "", c.method == "POST" ? "code=1" : "");
        const auto what = route.dump().substr(0, 200);
        EXPECT_EQ(answer.status, c.status) << what;
        EXPECT_TRUE(answer.body == c.page) << what << " got: " << answer.body.substr(0, 200);
        EXPECT_EQ(answer.header("Content-Type"), "text/html; charset=utf-8") << what;
        EXPECT_FALSE(answer.header("Location")) << what;
        EXPECT_FALSE(answer.header("Set-Cookie")) << what;
        EXPECT_EQ(callbacks_ - before, c.callbacks) << what;
    }
}

TEST_F(RelayForward, AServerThatIsNotThereGivesTheUnreachablePageAtOnce) {
    const int port = test::unused_port("127.0.0.1");
    start_relay("http://127.0.0.2:" + std::to_string(test::unused_port("127.0.0.1")),
                {{"callback_port", std::to_string(port)}}, [this] { ++callbacks_; });
    const auto answer = parse_answer(
        raw_exchange(port, "GET /mcp/oauth/callback?code=1 HTTP/1.0\r\n\r\n", std::chrono::seconds(30)));
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 502);
    EXPECT_EQ(answer->body, UNREACHABLE);
    EXPECT_EQ(callbacks_, 0);
}

TEST_F(RelayForward, NoRelayStartsForAServerOnThisComputer) {
    for (const auto* address : {"http://127.0.0.1:9", "http://LocalHost:9", "http://[::1]:9"}) {
        const int port = test::unused_port("127.0.0.1");
        start_relay(address, {{"callback_port", port}}, [] {});
        EXPECT_EQ(raw_exchange(port, "GET /auth/callback HTTP/1.0\r\n\r\n", std::chrono::seconds(5)), "")
            << address;
    }
}

TEST_F(RelayForward, TwoReturnsAtOnceAreForwardedSideBySideAndEachBringsTheWindowForward) {
    // Each completion waits for the other: handled one after the other, the first would wait in vain.
    std::mutex mutex;
    std::condition_variable arrived;
    int done = 0;
    std::atomic<int> met{0};
    const int port = test::unused_port("127.0.0.1");
    start_relay(server_.url(), {{"callback_port", port}}, [&] {
        std::unique_lock lock(mutex);
        ++done;
        arrived.notify_all();
        if (arrived.wait_for(lock, std::chrono::seconds(20), [&] { return done >= 2; })) ++met;
    });
    server_.route({{"method", "*"}, {"path", "/google/oauth/callback"}, {"status", 200}});
    auto one = std::async(std::launch::async, [&] {
        return parse_answer(raw_exchange(port, "GET /google/oauth/callback?n=1 HTTP/1.0\r\n\r\n"));
    });
    auto two = std::async(std::launch::async, [&] {
        return parse_answer(raw_exchange(port, "POST /google/oauth/callback?n=2 HTTP/1.0\r\n\r\n"));
    });
    const auto first = one.get();
    const auto second = two.get();
    ASSERT_TRUE(first && second);
    EXPECT_EQ(first->status, 200);
    EXPECT_EQ(second->status, 200);
    EXPECT_EQ(met, 2);
    EXPECT_EQ(server_.requests().size(), 2u);
}

}  // namespace
}  // namespace pellwick::desktop
