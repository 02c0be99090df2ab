// The built program's guard and relay as a user meets them, in a window on a private X display: a second
// start brings the first window forward, and a browser's sign-in return to the callback port reaches the
// server elsewhere and brings the window forward too.
#include <gtest/gtest.h>

#include "tests/e2e/program_fixture.h"
#include "tests/support/raw_http.h"
#include "tests/support/standin.h"

namespace pellwick::test {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

class GuardRelayProgram : public ProgramFixture {
  protected:
    bool hidden(const std::string& window) {
        return display_->tool("xprop", {"-id", window, "_NET_WM_STATE"}).find("_NET_WM_STATE_HIDDEN") !=
               std::string::npos;
    }
    // Puts the window out of sight, as a user who went elsewhere.
    void minimise(const std::string& window) {
        display_->tool("xdotool", {"windowminimize", "--sync", window});
        ASSERT_TRUE(eventually([&] { return hidden(window); }));
    }
    void close(ChildProcess& program, const std::string& window) {
        display_->close_window(window);
        EXPECT_EQ(program.wait(LONG_WAIT), 0);
    }
};

TEST_F(GuardRelayProgram, ASecondStartBringsTheFirstWindowForwardAndEndsWithoutWaiting) {
    Standin server("127.0.0.2");
    server.health(json::object());
    use_server(server.url());
    auto first = start_program("first");
    const auto window = the_window();
    minimise(window);

    auto second = start_program("second", {{"DESKTOP_STARTUP_ID", "e2e_TIME0"}});
    EXPECT_EQ(second->wait(LONG_WAIT), 0);
    // It did not wait out the guard: that ends with the "still closing" message.
    EXPECT_EQ(err("second"), "");
    EXPECT_TRUE(eventually([&] { return !hidden(window); }, LONG_WAIT));
    EXPECT_EQ(display_->windows_titled(TITLE).size(), 1u);
    display_->screenshot(artifacts_dir() / "guard_second_start.png");
    close(*first, window);
}

TEST_F(GuardRelayProgram, ASignInReturnIsRelayedToTheServerElsewhereAndTheWindowComesForward) {
    Standin server("127.0.0.2");
    const int port = unused_port("127.0.0.1");
    server.health({{"callback_port", port}});
    server.route({{"method", "GET"}, {"path", "/auth/callback"}, {"status", 200}, {"body", "signed in"}});
    use_server(server.url());
    auto program = start_program("first");
    const auto window = the_window();
    minimise(window);

    const auto answer = parse_answer(raw_exchange(port,
                                                  "GET /auth/callback?code=e2e&state=s%2F1 HTTP/1.1\r\nHost: "
                                                  "127.0.0.1\r\nUser-Agent: Browser\r\n\r\n"));
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->status, 200);
    EXPECT_NE(answer->body.find("Connected"), std::string::npos) << answer->body;
    // The window's own page may be asking the server for things meanwhile: look at the returns only.
    std::vector<json> returns;
    for (const auto& request : server.requests())
        if (request["path"].get<std::string>().starts_with("/auth/")) returns.push_back(request);
    ASSERT_EQ(returns.size(), 1u);
    EXPECT_EQ(returns[0]["method"], "GET");
    EXPECT_EQ(returns[0]["path"], "/auth/callback?code=e2e&state=s%2F1");
    EXPECT_TRUE(eventually([&] { return !hidden(window); }, LONG_WAIT));
    close(*program, window);
}

TEST_F(GuardRelayProgram, AServerOnThisComputerGetsNoRelay) {
    Standin server("127.0.0.1");
    const int port = unused_port("127.0.0.1");
    server.health({{"callback_port", port}});
    use_server(server.url());
    auto program = start_program("first");
    const auto window = the_window();
    ASSERT_TRUE(eventually([&] {
        for (const auto& request : server.requests())
            if (request["path"] == "/app") return true;
        return false;
    }));
    EXPECT_EQ(raw_exchange(port, "GET /auth/callback HTTP/1.0\r\n\r\n", 5s), "");
    close(*program, window);
}

}  // namespace
}  // namespace pellwick::test
