// The GTK window host for real: a probe program with a test bridge object in a window on a private X
// display, against pages served on loopback.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <nlohmann/json.hpp>
#include <set>
#include <sstream>

#include "tests/support/child_process.h"
#include "tests/support/standin.h"
#include "tests/support/temp_dir.h"
#include "tests/support/x_display.h"

namespace pellwick::test {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

constexpr auto LONG_WAIT = 90s;  // loads under the sanitizers are slow; this only catches hangs

// A loopback port that nobody listens on.
int closed_port() { return unused_port("127.0.0.1"); }

// Each test gets its own scratch folder, a private X display and a pages server run as a python3
// child, all made in SetUp before any probe starts. The members are destroyed in the reverse of
// their declared order, so the pages server and the display end before the scratch folder goes.
class WindowHostTest : public testing::Test {
protected:
    // The display comes first so its name is ready for every probe. The pages server writes its
    // port as the first line of pages.out and its records after that. Waiting for a newline means
    // the port line is complete before it is parsed. This wait uses eventually's default time, not
    // LONG_WAIT.
    void SetUp() override {
        display_ = std::make_unique<XDisplay>(scratch_ / "x");
        pages_ = std::make_unique<ChildProcess>(
            "python3", std::vector<std::string>{std::string(PAGES_SCRIPT)}, environment_with({}),
            scratch_ / "pages.out", scratch_ / "pages.err");
        ASSERT_TRUE(eventually([&] {
            return file_text(scratch_ / "pages.out").find('\n') != std::string::npos;
        })) << file_text(scratch_ / "pages.err");
        // std::stoi reads only the leading digits, so "8123\n{...}" gives 8123 even when records
        // already follow the port.
        port_ = std::stoi(file_text(scratch_ / "pages.out"));
    }

    std::string page(const std::string& path, const std::string& host = "127.0.0.1") const {
        return "http://" + host + ":" + std::to_string(port_) + path;
    }
    // This is page("") for the default host, with no trailing slash, in the form the probe takes
    // as --server.
    std::string own_origin() const { return "http://127.0.0.1:" + std::to_string(port_); }

    // Every run writes to its own run.out and run.err. probe_out_ follows the latest run, so
    // probe_output and the failure text of wait_for_report always read the last probe started.
    // Home, data and config folders are shared by all runs of one test. WAYLAND_DISPLAY is blanked
    // so the only display named is the X one in DISPLAY.
    std::unique_ptr<ChildProcess> start_probe(std::vector<std::string> args,
                                              const std::string& run = "probe") {
        std::filesystem::create_directories(scratch_ / "home");
        probe_out_ = scratch_ / (run + ".out");
        return std::make_unique<ChildProcess>(
            PROBE_PROGRAM, args,
            environment_with({{"DISPLAY", display_->name()},
                              {"HOME", (scratch_ / "home").string()},
                              {"XDG_DATA_HOME", (scratch_ / "data").string()},
                              {"XDG_CONFIG_HOME", (scratch_ / "config").string()},
                              {"WAYLAND_DISPLAY", ""}}),
            probe_out_, scratch_ / (run + ".err"));
    }

    // What the pages server saw and was told, one JSON object per line.
    std::vector<json> records() const {
        std::vector<json> all;
        // The whole file is read again on every call, so each call sees the records written so
        // far.
        std::istringstream lines(file_text(scratch_ / "pages.out"));
        std::string line;
        std::getline(lines, line);  // the port
        while (std::getline(lines, line))
            if (!line.empty()) all.push_back(json::parse(line));
        return all;
    }
    // This returns the value of the first report with that name. It gives nullopt while no such
    // report has come in.
    std::optional<json> report(const std::string& name) const {
        for (const auto& record : records())
            if (record["kind"] == "report" && record["data"]["name"] == name) return record["data"]["value"];
        return std::nullopt;
    }
    // The failure is an EXPECT, not an ASSERT. On a timeout the test goes on with a null json, and
    // the message carries the probe's output.
    json wait_for_report(const std::string& name) const {
        std::optional<json> found;
        EXPECT_TRUE(eventually([&] { return (found = report(name)).has_value(); }, LONG_WAIT))
            << "no report " << name << "\n"
            << file_text(probe_out_);
        return found.value_or(json());
    }
    // The path must match exactly, query included: "/other?second" and "/other?private" are told
    // apart.
    std::vector<json> requests_for(const std::string& path) const {
        std::vector<json> found;
        for (const auto& record : records())
            if (record["kind"] == "request" && record["path"] == path) found.push_back(record);
        return found;
    }

    std::string probe_output() const { return file_text(probe_out_); }

    // The first id is returned even if several windows have the title, and "" is returned when
    // none shows within LONG_WAIT.
    std::string the_window(const std::string& title = "Host Probe") const {
        std::vector<std::string> ids;
        EXPECT_TRUE(eventually([&] { return !(ids = display_->windows_titled(title)).empty(); }, LONG_WAIT));
        return ids.empty() ? "" : ids.front();
    }

    // Closes the probe's window as a user does and answers the probe's exit code.
    std::optional<int> close_and_wait(ChildProcess& probe) {
        display_->close_window(the_window());
        return probe.wait(LONG_WAIT);
    }

    TempDir scratch_;
    std::unique_ptr<XDisplay> display_;
    std::unique_ptr<ChildProcess> pages_;
    int port_ = 0;
    std::filesystem::path probe_out_;
};

// The page is served from the origin given as --server, so its top frame may use the bridge. The
// --user-agent value should reach the server in the page request.
TEST_F(WindowHostTest, TopFrameOfAnAcceptedOriginCallsTheBridgeAndClosingEndsTheLoop) {
    auto probe =
        start_probe({"--url", page("/top"), "--server", own_origin(), "--user-agent", "Probe/1 Mark/2"});

    const auto calls = wait_for_report("calls");
    // The names come in the order of the probe's operation table.
    EXPECT_EQ(report("operations"), json({"echo", "fail", "gather", "navigate"}));
    EXPECT_EQ(report("ready-event"), json(true));
    // Three calls of one operation ran at the same time: each answered only once all three were in.
    std::set<int> arrivals;
    // Each gather call raises the shared count and then waits until it reaches three. All three
    // answers therefore say together 3, and their arrived values are 1, 2 and 3 in some order.
    for (const auto& answer : calls["gathered"]) {
        EXPECT_EQ(answer["value"]["together"], 3) << calls.dump();
        arrivals.insert(answer["value"]["arrived"].get<int>());
    }
    EXPECT_EQ(arrivals, (std::set<int>{1, 2, 3}));
    // echo hands its arguments back unchanged, so the array comes back intact, with the accented
    // text and the null.
    EXPECT_EQ(calls["echoed"], json({{"value", json::array({{{"text", "h\u00e9llo"}}, 2, nullptr})}}));
    // The exception that the fail operation throws reaches the page as its error string.
    EXPECT_EQ(calls["failed"], json({{"error", "broken on purpose"}}));

    // The cross-origin iframe has no bridge and cannot reach the top frame's.
    const auto frame = wait_for_report("frame");
    EXPECT_EQ(frame,
              json({{"api", "undefined"}, {"handler", false}, {"top", "blocked"}, {"forged", "blocked"}}));
    // The probe prints every call it takes as a line on standard output. No "forged" in that
    // output means nothing the frame forged was run as a call.
    EXPECT_EQ(probe_output().find("forged"), std::string::npos);

    ASSERT_FALSE(requests_for("/top").empty());
    EXPECT_EQ(requests_for("/top").front()["user_agent"], "Probe/1 Mark/2");
    EXPECT_EQ(display_->windows_titled("Host Probe").size(), 1u);

    EXPECT_EQ(close_and_wait(*probe), 0) << probe_output();
    // loop-ended is printed only after host->run returns, so it shows the loop ended when the
    // window closed.
    EXPECT_NE(probe_output().find("loop-ended"), std::string::npos);
}

TEST_F(WindowHostTest, PagesTheBridgeObjectDoesNotAcceptAreRefused) {
    struct Case {
        std::string url_host;
        std::string server;
    };
    // Another origin on top (same server, other host name), and a page of the server's host at another
    // port that the window did not reach through the server's own redirect.
    const std::vector<Case> cases{{"localhost", own_origin()}, {"127.0.0.1", "http://127.0.0.1:1"}};
    int run = 0;
    for (const auto& refused : cases) {
        SCOPED_TRACE(refused.url_host + " for the server " + refused.server);
        // The ?run= number makes each run's URL distinct, and each run writes to its own output
        // files.
        auto probe = start_probe({"--url", page("/top", refused.url_host) + "?run=" + std::to_string(++run),
                                  "--server", refused.server},
                                 "probe" + std::to_string(run));
        std::optional<json> calls;
        ASSERT_TRUE(eventually(
            [&] {
                // Matching the record's origin keeps this from picking up a calls report sent from
                // another host name.
                for (const auto& record : records())
                    if (record["kind"] == "report" && record["data"]["name"] == "calls" &&
                        record["origin"] == page("", refused.url_host))
                        calls = record["data"]["value"];
                return calls.has_value();
            },
            LONG_WAIT));
        const json refusal = {{"error", "this page may not call the app"}};
        EXPECT_EQ((*calls)["echoed"], refusal);
        EXPECT_EQ((*calls)["failed"], refusal);
        for (const auto& answer : (*calls)["gathered"]) EXPECT_EQ(answer, refusal);
        // Without a "call " line, no operation ran: the refusal came before the probe's operations
        // were reached.
        EXPECT_EQ(probe_output().find("call "), std::string::npos) << "the bridge object was called";
        EXPECT_EQ(close_and_wait(*probe), 0);
    }
}

TEST_F(WindowHostTest, PersistentCookiesSurviveARestartUnlessPrivate) {
    const auto storage = (scratch_ / "storage").string();
    {
        // The first run sits in its own block, so its ChildProcess is gone before the next run
        // opens the same storage folder.
        auto first = start_probe({"--url", page("/set-cookie"), "--storage", storage}, "first");
        ASSERT_TRUE(eventually([&] { return !requests_for("/set-cookie").empty(); }, LONG_WAIT));
        the_window();
        std::this_thread::sleep_for(1s);  // let the engine store the cookie it just received
        ASSERT_EQ(close_and_wait(*first), 0);
    }
    struct Case {
        std::string name;
        std::vector<std::string> extra;
        bool keeps_cookie;
    };
    // Both runs use the first run's storage folder. Only the run without --private is expected to
    // send the stored cookie.
    for (const auto& next : std::vector<Case>{{"second", {}, true}, {"private", {"--private"}, false}}) {
        SCOPED_TRACE(next.name);
        std::vector<std::string> args{"--url", page("/other?" + next.name), "--storage", storage};
        args.insert(args.end(), next.extra.begin(), next.extra.end());
        auto probe = start_probe(args, next.name);
        ASSERT_TRUE(eventually([&] { return !requests_for("/other?" + next.name).empty(); }, LONG_WAIT));
        const auto cookie = requests_for("/other?" + next.name).front()["cookie"];
        if (next.keeps_cookie) {
            EXPECT_EQ(cookie, "visit=kept") << "only the persistent cookie outlives the run";
        } else {
            // With no cookie sent, the record holds null for it.
            EXPECT_TRUE(cookie.is_null()) << cookie;
        }
        EXPECT_EQ(close_and_wait(*probe), 0);
    }
}

TEST_F(WindowHostTest, NetworkFailureOfTheServersPageGoesToTheFallback) {
    // The fallback page (origin "null") asks, through the bridge, for the server's page, which nobody
    // serves; the window operation runs from the call's worker thread and the failed load brings the
    // fallback page back.
    const std::string closed = "http://127.0.0.1:" + std::to_string(closed_port()) + "/app";
    const std::string html =
        "<!doctype html><title>start</title><script>"
        "window.addEventListener('tallyfoldready', () => window.tallyfold.api.navigate('" +
        closed +
        "'));"
        "</script>";
    auto probe = start_probe({"--html", html, "--server", closed.substr(0, closed.rfind('/'))});
    // "offline-page" is printed by the probe's offline_page rule each time the fallback is built.
    ASSERT_TRUE(eventually([&] { return probe_output().find("offline-page") != std::string::npos; }, LONG_WAIT))
        << probe_output();
    EXPECT_NE(probe_output().find("call navigate"), std::string::npos);
    the_window();
    // The wait gives the fallback time to paint before the screenshot.
    std::this_thread::sleep_for(1s);
    display_->screenshot(artifacts_dir() / "window_host_fallback.png");
    EXPECT_EQ(close_and_wait(*probe), 0);
}

TEST_F(WindowHostTest, WindowOperationsFromAnotherThreadRaiseLowerAndDestroyTheWindow) {
    const auto control = scratch_ / "control.txt";
    // The control thread reads the whole file again every 50 ms and runs only the lines past those
    // it has done. The file must exist, empty, before the probe starts.
    write_file(control, "");
    auto probe = start_probe({"--html", "<title>t</title><p>operations</p>", "--control", control.string()});
    const auto window = the_window();
    auto state = [&] { return display_->tool("xprop", {"-id", window, "_NET_WM_STATE"}); };
    auto command = [&](const std::string& line) {
        // Appending keeps the earlier lines in place, so the thread's count of done lines stays
        // right and no command runs twice.
        write_file(control, file_text(control) + line + "\n");
        EXPECT_TRUE(
            eventually([&] { return probe_output().find("done " + line) != std::string::npos; }, LONG_WAIT))
            << probe_output();
    };

    // A minimized window carries _NET_WM_STATE_HIDDEN. The raise command must clear that and set
    // ABOVE.
    display_->tool("xdotool", {"windowminimize", "--sync", window});
    ASSERT_TRUE(eventually([&] { return state().find("_NET_WM_STATE_HIDDEN") != std::string::npos; }))
        << state();
    command("raise");
    EXPECT_TRUE(eventually([&] {
        const auto now = state();
        return now.find("_NET_WM_STATE_ABOVE") != std::string::npos &&
               now.find("_NET_WM_STATE_HIDDEN") == std::string::npos;
    })) << state();
    command("lower");
    EXPECT_TRUE(eventually([&] { return state().find("_NET_WM_STATE_ABOVE") == std::string::npos; }))
        << state();

    // Destroying the last window ends the loop and the probe with it, possibly before the control thread
    // reports back: the end of the process is the answer.
    write_file(control, file_text(control) + "destroy\n");
    EXPECT_EQ(probe->wait(LONG_WAIT), 0);
    EXPECT_NE(probe_output().find("loop-ended\n"), std::string::npos) << probe_output();
    // A window operation after the loop has ended throws, and the probe prints its message after
    // "after the loop: ".
    EXPECT_NE(probe_output().find("after the loop: the window is gone\n"), std::string::npos) << probe_output();
}

TEST_F(WindowHostTest, NewWindowsOpenWebLinksInTheBrowserAndNeverASecondWindow) {
    // A browser of the test's own, registered for web and mail links, notes what it was asked to open.
    const auto opened = scratch_ / "opened.txt";
    std::filesystem::create_directories(scratch_ / "data" / "applications");
    std::filesystem::create_directories(scratch_ / "config");
    // The script appends its first argument as one line of opened.txt.
    write_file(scratch_ / "browser.sh", "#!/bin/sh\necho \"$1\" >> '" + opened.string() + "'\n");
    // owner_all includes owner execute, so the script can run as the handler.
    std::filesystem::permissions(scratch_ / "browser.sh", std::filesystem::perms::owner_all);
    // This entry and the mimeapps.list below lie under the XDG data and config folders the probe
    // is given, so web and mail links resolve to the script.
    write_file(
        scratch_ / "data" / "applications" / "test-browser.desktop",
        "[Desktop Entry]\nType=Application\nName=Test Browser\nExec=" + (scratch_ / "browser.sh").string() +
            " %u\nMimeType=x-scheme-handler/http;x-scheme-handler/https;x-scheme-handler/mailto;\n");
    write_file(scratch_ / "config" / "mimeapps.list",
               "[Default Applications]\nx-scheme-handler/http=test-browser.desktop\n"
               "x-scheme-handler/https=test-browser.desktop\nx-scheme-handler/mailto=test-browser.desktop\n");

    auto probe = start_probe({"--url", page("/links"), "--server", own_origin()});
    wait_for_report("links-ready");
    const auto window = the_window();
    // The page stacks a target=_blank link, a window.open button and a mail link from the top.
    for (const char* y : {"150", "450", "650"}) {
        // The x value 500 is shared by the link, the button and the mail link, and each y value
        // points at one of them.
        display_->tool("xdotool", {"mousemove", "--window", window, "500", y, "click", "1"});
    }
    ASSERT_TRUE(eventually(
        [&] {
            const auto text = file_text(opened);
            return text.find("/opened-by-blank") != std::string::npos &&
                   text.find("/opened-by-window-open") != std::string::npos;
        },
        LONG_WAIT))
        << file_text(opened);
    // The pause lets any late open land before the exact comparison. Exactly two lines means the
    // mail link opened nothing.
    std::this_thread::sleep_for(1s);
    EXPECT_EQ(file_text(opened), page("/opened-by-blank") + "\n" + page("/opened-by-window-open") + "\n");
    EXPECT_EQ(display_->windows_titled("Host Probe").size(), 1u);
    // No request for the link's page shows the window itself did not load it.
    EXPECT_TRUE(requests_for("/opened-by-blank").empty()) << "the window itself must not follow the link";
    EXPECT_EQ(close_and_wait(*probe), 0);
}

}  // namespace
}  // namespace pellwick::test
