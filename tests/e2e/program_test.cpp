// The built program as a user starts it: a real process in a window on a private X display, against the
// stand-in server on loopback, with a throwaway home and data folder.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstdlib>

#include "tests/e2e/program_fixture.h"
#include "tests/support/standin.h"

namespace pellwick::test {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

// A loopback port that nobody listens on.
int closed_port() { return unused_port("127.0.0.1"); }

class ProgramTest : public ProgramFixture {
protected:
    std::optional<int> close_and_wait(ChildProcess& program) {
        display_->close_window(the_window());
        return program.wait(LONG_WAIT);
    }
};

TEST_F(ProgramTest, WithoutADisplayItSaysSoInOneLineAndEndsWithZero) {
    auto program = start_program("no-display", {{"DISPLAY", ""}});
    ASSERT_EQ(program->wait(LONG_WAIT), 0);
    const auto said = last_err();
    EXPECT_TRUE(said.starts_with("[Velmora Tallyfold] Can't open a window: ")) << said;
    EXPECT_EQ(std::count(said.begin(), said.end(), '\n'), 1) << said;
}

TEST_F(ProgramTest, OfflineItShowsTheOfflinePageAndClosingEndsWithZero) {
    use_server("http://127.0.0.1:" + std::to_string(closed_port()));
    auto program = start_program("offline");
    const auto window = the_window();
    // The offline page's own background fills the window once it is painted.
    EXPECT_TRUE(eventually([&] { return display_->pixel(window, 40, 40) == "#F4F9F7"; }, LONG_WAIT))
        << display_->pixel(window, 40, 40);
    display_->screenshot(artifacts_dir() / "program_offline.png");
    EXPECT_EQ(close_and_wait(*program), 0) << last_err();
}

TEST_F(ProgramTest, OnlineItOpensTheAppWithTheDesktopMarkAndKeepsItsCookieForTheNextStart) {
    Standin server;
    server.health(json::object());
    use_server(server.url());
    for (const std::string run : {"first", "second"}) {
        SCOPED_TRACE(run);
        server.clear();
        auto program = start_program(run);
        std::vector<json> reports;
        ASSERT_TRUE(eventually([&] { return !(reports = server.reports()).empty(); }, LONG_WAIT))
            << last_err();

        std::vector<std::string> seen;
        json app_request;
        for (const auto& request : server.requests()) {
            seen.push_back(request["method"].get<std::string>() + " " + request["path"].get<std::string>());
            if (request["path"] == "/app") app_request = request;
        }
        ASSERT_GE(seen.size(), 2u);
        EXPECT_EQ(std::vector<std::string>(seen.begin(), seen.begin() + 2),
                  (std::vector<std::string>{"GET /v1/health", "GET /app"}));
        const auto agent = app_request["headers"]["user-agent"].get<std::string>();
        EXPECT_TRUE(agent.ends_with(" VelmoraTallyfoldDesktop/1")) << agent;
        EXPECT_EQ(reports.front()["user_agent"], agent);
        if (run == "second") {
            // The cookie that /app set at the first start came back with the window's request.
            EXPECT_NE(app_request["headers"].value("cookie", "").find("standin_visit="), std::string::npos)
                << app_request.dump();
            EXPECT_NE(reports.front()["cookie"].get<std::string>().find("standin_visit="), std::string::npos);
        } else {
            std::this_thread::sleep_for(1s);  // let the engine store the cookie it just received
        }
        ASSERT_EQ(close_and_wait(*program), 0) << last_err();
    }
}

// A server across the network answers late: the engine starts while the probe waits, and the window still
// opens only with the answer, on the app.
TEST_F(ProgramTest, TheEngineStartsWhileTheProbeWaitsAndTheWindowOpensOnTheAnswer) {
    Standin server;
    server.health({{"delay", 3.0}});  // within the probe's own time limit
    use_server(server.url());
    auto program = start_program("slow-probe");
    const auto paths = [&] {
        std::vector<std::string> seen;
        for (const auto& request : server.requests()) seen.push_back(request["path"].get<std::string>());
        return seen;
    };
    ASSERT_TRUE(eventually([&] { return !paths().empty(); }, LONG_WAIT)) << last_err();
    ASSERT_TRUE(eventually([&] { return !children_named(program->pid(), "WebKitNetworkPr").empty(); }, LONG_WAIT))
        << "the engine has not started while the probe waits" << last_err();
    EXPECT_EQ(paths(), std::vector<std::string>{"/v1/health"}) << "the probe has not been answered yet";
    EXPECT_TRUE(display().windows_titled(TITLE).empty()) << "no window before the answer";

    ASSERT_TRUE(eventually([&] { return !server.reports().empty(); }, LONG_WAIT)) << last_err();
    EXPECT_EQ(paths().at(1), "/app");
    EXPECT_EQ(close_and_wait(*program), 0) << last_err();
}

TEST_F(ProgramTest, WhenTheServerStopsAnsweringLaterTheWindowShowsTheOfflinePage) {
    auto server = std::make_unique<Standin>();
    server->health(json::object());
    // An application page that moves on by itself a little later, when the server is gone.
    server->route({{"method", "GET"},
                   {"path", "/app"},
                   {"headers", {{"Content-Type", "text/html"}}},
                   {"body",
                    "<!doctype html><title>app</title><body style='background:#000'><script>"
                    "setTimeout(() => { location.href = '/app?later'; }, 3000);</script>"}});
    use_server(server->url());
    auto program = start_program("later");
    ASSERT_TRUE(eventually(
        [&] {
            for (const auto& request : server->requests())
                if (request["path"] == "/app") return true;
            return false;
        },
        LONG_WAIT))
        << last_err();
    server.reset();

    const auto window = the_window();
    EXPECT_TRUE(eventually([&] { return display_->pixel(window, 40, 40) == "#F4F9F7"; }, LONG_WAIT))
        << display_->pixel(window, 40, 40);
    display_->screenshot(artifacts_dir() / "program_offline_later.png");
    EXPECT_EQ(close_and_wait(*program), 0) << last_err();
}

TEST_F(ProgramTest, OnTheOfflinePageAUserTypesAnAddressThatAnswersAndTheWindowMovesToItsApp) {
    use_server("http://127.0.0.1:" + std::to_string(closed_port()));
    auto program = start_program("reconnect");
    const auto window = the_window();
    ASSERT_TRUE(eventually([&] { return display_->pixel(window, 40, 40) == "#F4F9F7"; }, LONG_WAIT));

    Standin server;
    server.health(json::object());
    const auto typed = "127.0.0.1:" + std::to_string(server.port());  // no scheme: cleaned to http://
    display_->tool("xdotool", {"windowactivate", "--sync", window});
    display_->tool("xdotool", {"key", "Tab", "ctrl+a"});
    display_->tool("xdotool", {"type", typed});
    display_->tool("xdotool", {"key", "Return"});

    std::vector<json> reports;
    ASSERT_TRUE(eventually([&] { return !(reports = server.reports()).empty(); }, LONG_WAIT)) << last_err();
    EXPECT_EQ(reports.front()["href"], server.url("/app"));
    EXPECT_EQ(file_text(data_folder() / "server.txt"), server.url());
    EXPECT_EQ(close_and_wait(*program), 0) << last_err();
}

TEST_F(ProgramTest, ResolvingTheServerCreatesTheDataFolder) {
    ASSERT_FALSE(std::filesystem::exists(data_folder()));
    auto program = start_program("fresh");
    the_window();
    EXPECT_TRUE(std::filesystem::is_directory(data_folder()));
    EXPECT_TRUE(std::filesystem::is_directory(data_folder() / "webview"));
    EXPECT_EQ(close_and_wait(*program), 0) << last_err();
}


namespace bridge_pages {

// The server's application page: calls the bridge operations one after another and reports each answer,
// with a frame of another origin inside it; then moves the window to a page of that other origin.
std::string app_page(const std::string& frame_url, const std::string& elsewhere_url) {
    return "<!doctype html><title>app</title><body><iframe src='" + frame_url + "'></iframe><script>"
           "function report(v){return fetch('/__report',{method:'POST',body:JSON.stringify(v)});}"
           "const calls=[['app_info',[]],['open_external',['mailto:someone@example.invalid']],"
           "['install_update',[]],['connect',['']],['connect',['127.0.0.1:1']],['focus',[]]];"
           "function ready(){return new Promise(r=>window.tallyfold?r():"
           "window.addEventListener('tallyfoldready',()=>r(),{once:true}));}"
           "ready().then(async()=>{for(const [op,args] of calls){"
           "try{await report({op,result:await window.tallyfold.api[op](...args)});}"
           "catch(e){await report({op,error:String(e)});}}"
           "await report({op:'done'});setTimeout(()=>{location.href='" + elsewhere_url + "';},2000);});"
           "</script>";
}

// A page of another origin, framed or on top: tells what it can reach of the bridge.
const std::string PROBING_PAGE =
    "<!doctype html><title>elsewhere</title><script>"
    "function report(v){return fetch('/__report',{method:'POST',body:JSON.stringify(v)});}"
    "const seen={framed:window!==window.top,api:!!(window.tallyfold&&window.tallyfold.api),"
    "handler:!!(window.webkit&&window.webkit.messageHandlers&&window.webkit.messageHandlers.tallyfold)};"
    "(async()=>{if(window.tallyfold&&window.tallyfold.api){"
    "try{seen.result=await window.tallyfold.api.app_info();}catch(e){seen.error=String(e);}}"
    "report(seen);})();"
    "</script>";

}  // namespace bridge_pages

TEST_F(ProgramTest, TheServersPagesCallTheBridgeAndOtherOriginsCannot) {
    Standin server;
    Standin elsewhere("127.0.0.2");
    server.health(json::object());
    for (const char* path : {"/framed", "/top"}) {
        elsewhere.route({{"method", "GET"},
                         {"path", path},
                         {"headers", {{"Content-Type", "text/html"}}},
                         {"body", bridge_pages::PROBING_PAGE}});
    }
    server.route({{"method", "GET"},
                  {"path", "/app"},
                  {"headers", {{"Content-Type", "text/html"}}},
                  {"body", bridge_pages::app_page(elsewhere.url("/framed"), elsewhere.url("/top"))}});
    use_server(server.url());
    auto program = start_program("bridge");

    std::vector<json> answers;
    ASSERT_TRUE(eventually(
        [&] {
            answers = server.reports();
            return !answers.empty() && answers.back()["op"] == "done";
        },
        LONG_WAIT))
        << last_err();
    const std::vector<json> expected = {
        {{"op", "app_info"}, {"result", {{"build", ""}, {"target", "windows"}, {"frozen", false}}}},
        {{"op", "open_external"}, {"result", {{"ok", false}, {"error", "only web links can be opened"}}}},
        {{"op", "install_update"},
         {"result", {{"ok", false}, {"error", "Updates install only in the installed app."}}}},
        {{"op", "connect"},
         {"result", {{"ok", false}, {"error", "Enter an address like http://192.168.1.2:8001"}}}},
        {{"op", "connect"},
         {"result", {{"ok", false}, {"error", "No Tallyfold server answered at http://127.0.0.1:1."}}}},
        {{"op", "focus"}, {"result", true}},
        {{"op", "done"}},
    };
    EXPECT_EQ(answers, expected);

    // The framed page of another origin sees no bridge at all; on top, its calls are refused.
    std::vector<json> probes;
    ASSERT_TRUE(eventually([&] { return (probes = elsewhere.reports()).size() >= 2; }, LONG_WAIT))
        << json(elsewhere.requests()).dump() << json(probes).dump() << last_err();
    for (const auto& seen : probes) {
        SCOPED_TRACE(seen.dump());
        EXPECT_FALSE(seen["handler"].get<bool>());
        EXPECT_FALSE(seen.contains("result"));
        if (seen["framed"].get<bool>()) {
            EXPECT_FALSE(seen["api"].get<bool>());
        } else if (seen["api"].get<bool>()) {
            EXPECT_TRUE(seen.contains("error"));
        }
    }
    EXPECT_EQ(close_and_wait(*program), 0) << last_err();
}

TEST_F(ProgramTest, OnTheOfflinePageAnAddressThatDoesNotAnswerLeavesTheWindowThere) {
    use_server("http://127.0.0.1:" + std::to_string(closed_port()));
    auto program = start_program("wrong-address");
    const auto window = the_window();
    ASSERT_TRUE(eventually([&] { return display_->pixel(window, 40, 40) == "#F4F9F7"; }, LONG_WAIT));

    // The page's own colours: the error text under the field, and the button enabled or not.
    const std::string error_red = "#B91C1C", enabled_green = "#059669", disabled_grey = "#9CA3AF";
    EXPECT_LT(display_->pixels_like(window, error_red), 10) << "no error before a try";

    // Real key presses (XTEST: no window named), which the engine takes as a user's.
    display_->tool("xdotool", {"windowactivate", "--sync", window});
    display_->tool("xdotool", {"key", "Tab", "ctrl+a"});
    display_->tool("xdotool", {"type", "127.0.0.1:1"});
    display_->tool("xdotool", {"key", "Return"});
    // The refused probe answers at once: the page shows why, under the field, and enables its button again.
    EXPECT_TRUE(eventually(
        [&] {
            // Counts against the button's ~16,000 pixels and the message's few hundred: antialiased text
            // elsewhere comes near these colours in a few hundred pixels at most.
            return display_->pixels_like(window, error_red) > 30 && display_->pixels_like(window, enabled_green) > 8000 &&
                   display_->pixels_like(window, disabled_grey) < 4000;
        },
        LONG_WAIT));
    display_->screenshot(artifacts_dir() / "program_offline_failed.png");
    EXPECT_EQ(display_->pixel(window, 40, 40), "#F4F9F7") << "still the offline page";
    EXPECT_NE(file_text(data_folder() / "server.txt"), "http://127.0.0.1:1");
    EXPECT_EQ(close_and_wait(*program), 0) << last_err();
}

}  // namespace
}  // namespace pellwick::test
