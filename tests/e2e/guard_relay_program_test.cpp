// The built program's guard and relay as a user meets them, in a window on a private X display: a second
// start brings the first window forward, and a browser's sign-in return to the callback port reaches the
// server elsewhere and brings the window forward too.
#include <gtest/gtest.h>

#include "tests/support/child_process.h"
#include "tests/support/raw_http.h"
#include "tests/support/standin.h"
#include "tests/support/temp_dir.h"
#include "tests/support/x_display.h"

namespace pellwick::test {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

constexpr auto LONG_WAIT = 90s;  // a start under the sanitizers is slow; this only catches hangs
constexpr const char* TITLE = "Velmora Tallyfold";

class GuardRelayProgram : public testing::Test {
  protected:
    void SetUp() override {
        display_ = std::make_unique<XDisplay>(scratch_ / "x");
        std::filesystem::create_directories(scratch_ / "home");
    }
    void use_server(const std::string& address) {
        const auto folder = scratch_ / "data" / "VelmoraTallyfold";
        std::filesystem::create_directories(folder);
        write_file(folder / "server.txt", address);
    }
    std::unique_ptr<ChildProcess> start(const std::string& run, Environment extra = {}) {
        const char* build = std::getenv("PELLWICK_BUILD_DIR");
        extra.merge(Environment{{"DISPLAY", display_->name()},
                                {"HOME", (scratch_ / "home").string()},
                                {"XDG_DATA_HOME", (scratch_ / "data").string()},
                                {"XDG_CONFIG_HOME", (scratch_ / "config").string()},
                                {"WAYLAND_DISPLAY", ""},
                                {"XDG_ACTIVATION_TOKEN", ""},
                                {"DESKTOP_STARTUP_ID", ""}});
        return std::make_unique<ChildProcess>(
            std::string(build ? build : ".") + "/velmora-tallyfold", std::vector<std::string>{},
            environment_with(extra), scratch_ / (run + ".out"), scratch_ / (run + ".err"), scratch_.path());
    }
    std::string err(const std::string& run) { return file_text(scratch_ / (run + ".err")); }

    std::string the_window() {
        std::vector<std::string> ids;
        EXPECT_TRUE(eventually([&] { return !(ids = display_->windows_titled(TITLE)).empty(); }, LONG_WAIT))
            << err("first");
        EXPECT_EQ(ids.size(), 1u);
        return ids.empty() ? "" : ids.front();
    }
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

    TempDir scratch_;
    std::unique_ptr<XDisplay> display_;
};

TEST_F(GuardRelayProgram, ASecondStartBringsTheFirstWindowForwardAndEndsWithoutWaiting) {
    Standin server("127.0.0.2");
    server.health(json::object());
    use_server(server.url());
    auto first = start("first");
    const auto window = the_window();
    minimise(window);

    auto second = start("second", {{"DESKTOP_STARTUP_ID", "e2e_TIME0"}});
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
    const int port = free_port();
    server.health({{"callback_port", port}});
    server.route({{"method", "GET"}, {"path", "/auth/callback"}, {"status", 200}, {"body", "signed in"}});
    use_server(server.url());
    auto program = start("first");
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
    const int port = free_port();
    server.health({{"callback_port", port}});
    use_server(server.url());
    auto program = start("first");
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
