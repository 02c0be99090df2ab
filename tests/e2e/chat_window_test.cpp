// What a chat app needs of its window, with the built program in a real window under Xvfb against the
// stand-in server: permissions, notifications through a notification service on a private session bus,
// downloads into the user's download folder, recovery when the web process dies, and the kept zoom.
#include <gtest/gtest.h>
#include <signal.h>

#include <fstream>
#include <set>
#include <sstream>

#include "tests/e2e/program_fixture.h"
#include "tests/support/standin.h"

namespace pellwick::test {
namespace {

using nlohmann::json;

// Pages post their observations as JSON to /__report, and the tests find them among the server's
// reports.
const std::string REPORT = "function report(v){return fetch('/__report',{method:'POST',body:JSON.stringify(v)});}";

json html_route(const std::string& path, const std::string& body) {
    return {{"method", "GET"}, {"path", path}, {"headers", {{"Content-Type", "text/html"}}}, {"body", body}};
}

// Waits until the stand-in has a report for which `match` holds; answers it (null after the long wait).
template <typename Match>
json report_where(const Standin& server, Match match) {
    // Each poll scans every report received so far and keeps the first match; the comma expression
    // stores it and returns true to stop the wait. If nothing matches within LONG_WAIT, `found`
    // stays null, which callers check with is_null or with value() defaults.
    json found;
    eventually(
        [&] {
            for (const auto& report : server.reports())
                if (match(report)) return (found = report), true;
            return false;
        },
        LONG_WAIT);
    return found;
}

json step(const Standin& server, const std::string& name) {
    return report_where(server, [&](const json& report) { return report.value("step", "") == name; });
}

// The web engine's page process among the program's children (WebKitWebProcess; the kernel keeps 15
// characters of its name). Several may run at once: the one holding the most memory shows the page.
std::optional<pid_t> web_process_of(pid_t program) {
    // The second field of /proc/<pid>/statm is the resident page count. Starting `most` at -1
    // means a process reading 0, or one whose statm could not be read, is still chosen if it is
    // the only one. For example, with resident counts of 5000 and 12000, the second pid is
    // returned; with no children at all, the result is nullopt.
    std::optional<pid_t> found;
    long most = -1;
    for (const auto pid : children_named(program, "WebKitWebProces")) {
        std::ifstream statm("/proc/" + std::to_string(pid) + "/statm");
        long size = 0, resident = 0;
        statm >> size >> resident;
        if (resident > most) {
            most = resident;
            found = pid;
        }
    }
    return found;
}

// A session bus of the test's own, with the tests' notification service on it.
class NotificationService {
public:
    // The paths are declared before the process pointers, so address() is usable in the body. The
    // bus must exist before the service joins it, so each step waits up to 30 s for its file (the
    // bus socket, then the notifications log) and throws with that process's stderr if the file
    // never appears.
    explicit NotificationService(const std::filesystem::path& scratch)
        : bus_(scratch / "bus"), shown_(scratch / "notifications.jsonl"), click_(scratch / "click") {
        bus_daemon_ = std::make_unique<ChildProcess>(
            "dbus-daemon", std::vector<std::string>{"--session", "--nofork", "--nopidfile", "--address=" + address()},
            environment_with({}), scratch / "dbus.out", scratch / "dbus.err");
        if (!eventually([&] { return std::filesystem::exists(bus_); }, 30s))
            throw std::runtime_error("no bus: " + file_text(scratch / "dbus.err"));
        service_ = std::make_unique<ChildProcess>(
            "/usr/bin/python3",
            std::vector<std::string>{std::string(PELLWICK_E2E_DIR) + "/fake_notifications.py", address(),
                                     shown_.string(), click_.string()},
            environment_with({}), scratch / "service.out", scratch / "service.err");
        if (!eventually([&] { return std::filesystem::exists(shown_); }, 30s))
            throw std::runtime_error("no notification service: " + file_text(scratch / "service.err"));
    }
    std::string address() const { return "unix:path=" + bus_.string(); }
    // What a program on this bus needs in its environment.
    Environment environment() const { return {{"DBUS_SESSION_BUS_ADDRESS", address()}, {"NO_AT_BRIDGE", "1"}}; }
    // Every notification so far, in order.
    std::vector<json> shown() const {
        // The whole log is reread on every call and blank lines are skipped, so callers always see
        // every notification so far, in order.
        std::vector<json> all;
        std::istringstream lines(file_text(shown_));
        for (std::string line; std::getline(lines, line);)
            if (!line.empty()) all.push_back(json::parse(line));
        return all;
    }
    // Waits for `count` notifications; answers the last of them (null after the long wait).
    json wait_for(std::size_t count) const {
        // `count` is 1-based: wait_for(3) returns the third notification, or null if fewer than
        // three arrived within LONG_WAIT.
        std::vector<json> all;
        eventually([&] { return (all = shown()).size() >= count; }, LONG_WAIT);
        return all.size() >= count ? all[count - 1] : json();
    }
    // The user clicks the notification.
    void click(const json& notification) const {
        // The service was given this click path at startup, and writing a notification's id there
        // is how the test clicks it.
        write_file(click_, std::to_string(notification["id"].get<int>()));
    }

private:
    std::filesystem::path bus_, shown_, click_;
    std::unique_ptr<ChildProcess> bus_daemon_, service_;
};

class ChatWindowTest : public ProgramFixture {
protected:
    NotificationService start_notification_service() { return NotificationService(scratch_.path()); }
    // The window is closed through the display, and then the program's exit status is awaited;
    // tests expect 0.
    std::optional<int> close_and_wait(ChildProcess& program) {
        display_->close_window(the_window());
        return program.wait(LONG_WAIT);
    }
    bool is_active(const std::string& window) {
        // The window counts as active when its id appears in xdotool's report of the active
        // window.
        return display_->tool("xdotool", {"getactivewindow"}).find(window) != std::string::npos;
    }
};

// The server's app asks for each permission; a frame of another origin asks too. Then, on a signal of the
// test, it shows a notification, reports its click, and moves on to a page of another origin that asks as well.
std::string permissions_app(const std::string& frame_url, const std::string& elsewhere_url) {
    // requestPermission runs only after a real click, as browsers require a user gesture. The page
    // then polls /go every 200 ms; it gets a 200 only once the test adds that route, which lets
    // the test minimise the window before the notification appears. Clicking the notification
    // reports the click and, 500 ms later, leaves for the page on the other origin.
    return "<!doctype html><title>app</title><style>html,body{height:100%;margin:0}</style><body>"
           "<iframe src='" + frame_url + "' style='width:100px;height:100px'></iframe><script>" + REPORT +
           "const sleep=ms=>new Promise(r=>setTimeout(r,ms));"
           "const clicked=new Promise(r=>addEventListener('click',r,{once:true}));"
           "(async()=>{"
           "await report({step:'before',permission:Notification.permission});"
           "await report({step:'waiting'});await clicked;"
           "await report({step:'asked',permission:await Notification.requestPermission()});"
           "await report({step:'geolocation',result:await new Promise(r=>navigator.geolocation."
           "getCurrentPosition(()=>r('granted'),e=>r('error '+e.code)))});"
           "await report({step:'ready'});"
           "while((await fetch('/go')).status!==200) await sleep(200);"
           "const n=new Notification('New message',{body:'Ada: lunch at noon?'});"
           "n.onclick=async()=>{await report({step:'clicked'});setTimeout(()=>{location.href='" + elsewhere_url +
           "';},500);};"
           "})();</script>";
}

// `framed` tells the iframe's report apart from the report of the same page loaded at the top
// level.
const std::string ASKING_PAGE = "<!doctype html><title>elsewhere</title><script>" + REPORT +
                                "Notification.requestPermission().then(p=>report({framed:window!==window.top,"
                                "permission:p}));</script>";

TEST_F(ChatWindowTest, NotificationsAreTheServersOnlyReachTheDesktopAndTheirClickBringsTheWindowForward) {
    auto notifications = start_notification_service();
    Standin server;
    Standin elsewhere("127.0.0.2");
    server.health(json::object());
    elsewhere.route(html_route("/framed", ASKING_PAGE));
    elsewhere.route(html_route("/top", ASKING_PAGE));
    server.route(html_route("/app", permissions_app(elsewhere.url("/framed"), elsewhere.url("/top"))));
    use_server(server.url());
    auto program = start_program("notifications", notifications.environment());

    // The server's origin holds the permission before it asks.
    EXPECT_EQ(step(server, "before")["permission"], "granted") << last_err();
    // Asked as pages ask, on a click of the user's.
    const auto window = the_window();
    ASSERT_FALSE(step(server, "waiting").is_null()) << last_err();
    display_->tool("xdotool", {"windowactivate", "--sync", window});
    // The window is activated first so that the click reaches the page as a user gesture, which
    // the page's click promise is waiting for.
    display_->tool("xdotool", {"mousemove", "--window", window, "600", "400", "click", "1"});
    EXPECT_EQ(step(server, "asked")["permission"], "granted");
    EXPECT_EQ(step(server, "geolocation")["result"], "error 1") << "geolocation is denied";
    ASSERT_FALSE(step(server, "ready").is_null()) << last_err();
    const auto framed = report_where(elsewhere, [](const json& r) { return r.value("framed", false); });
    EXPECT_EQ(framed.value("permission", ""), "denied") << "a frame of another origin";

    // The user has gone elsewhere: a notification then marks the window as wanting attention.
    display_->tool("xdotool", {"windowminimize", "--sync", window});
    // This checks that the window is really inactive before /go is released; otherwise the urgency
    // check below would prove nothing.
    ASSERT_FALSE(is_active(window));
    server.route({{"method", "GET"}, {"path", "/go"}, {"body", "go"}});

    const auto notification = notifications.wait_for(1);
    ASSERT_FALSE(notification.is_null()) << last_err();
    EXPECT_EQ(notification["summary"], "New message");
    EXPECT_EQ(notification["body"], "Ada: lunch at noon?");
    // The urgency bit is read from the window's WM_HINTS property, as reported by xprop.
    const auto urgent = [&] {
        return display_->tool("xprop", {"-id", window, "WM_HINTS"}).find("urgency hint bit is set") != std::string::npos;
    };
    EXPECT_TRUE(eventually(urgent, LONG_WAIT)) << display_->tool("xprop", {"-id", window, "WM_HINTS"});

    notifications.click(notification);
    EXPECT_FALSE(step(server, "clicked").is_null()) << "the page saw the click";
    EXPECT_TRUE(eventually([&] { return is_active(window); }, LONG_WAIT)) << "the window came forward";
    EXPECT_TRUE(eventually([&] { return !urgent(); }, LONG_WAIT))
        << "attention is no longer wanted once the window is active";

    // This is the report from the top-level page reached after the notification click, told apart
    // from the iframe's report by framed being false.
    const auto top = report_where(elsewhere, [](const json& r) { return r.contains("framed") && !r["framed"]; });
    EXPECT_EQ(top.value("permission", ""), "denied") << "a page of another origin";
    EXPECT_EQ(close_and_wait(*program), 0) << last_err();
}

TEST_F(ChatWindowTest, DownloadsArriveWholeInTheDownloadFolderUnderFreeNamesAndACutOneLeavesNothing) {
    auto notifications = start_notification_service();
    Standin server;
    server.health(json::object());
    const std::string block = "0123456789abcdef";
    // 3 MiB in 16-byte blocks is 196,608 repeats. The cut route sends a third of that (65,536
    // blocks, 1 MiB) while declaring 3,145,728 bytes.
    const int blocks = 3 * 1024 * 1024 / 16;  // 3 MiB
    const json attachment = {{"Content-Type", "application/octet-stream"},
                             {"Content-Disposition", "attachment; filename=\"report.bin\""}};
    server.route({{"method", "GET"}, {"path", "/files/report.bin"}, {"headers", attachment},
                  {"body", block}, {"repeat", blocks}});
    // Declares 3 MiB and closes the connection after 1 MiB.
    server.route({{"method", "GET"}, {"path", "/files/cut.bin"},
                  {"headers", {{"Content-Type", "application/octet-stream"},
                               {"Content-Disposition", "attachment; filename=\"cut.bin\""}}},
                  {"body", block}, {"repeat", blocks / 3}, {"content_length", blocks * 16}});
    // The page clicks the cut file first, then report.bin twice, 2 s apart, and reports "clicked"
    // only after all three.
    server.route(html_route(
        "/app", "<!doctype html><title>app</title><body><script>" + REPORT +
                    "(async()=>{for(const f of ['/files/cut.bin','/files/report.bin','/files/report.bin']){"
                    "const a=document.createElement('a');a.href=f;a.download='';document.body.appendChild(a);"
                    "a.click();await new Promise(r=>setTimeout(r,2000));}report({step:'clicked'});})();</script>"));
    use_server(server.url());
    // The user's download folder, as the desktop names it.
    std::filesystem::create_directories(scratch_ / "config");
    // The download folder named here, under $HOME, is the `folder` the test then watches.
    write_file(scratch_ / "config" / "user-dirs.dirs", "XDG_DOWNLOAD_DIR=\"$HOME/Fetched\"\n");
    const auto folder = scratch_ / "home" / "Fetched";
    // The desktop's file manager, as the desktop's default for folders: it notes what it was asked to show.
    const auto opened = scratch_ / "opened-folder";
    // The script records the path it is asked to open, so the test can see which folder a notice
    // click opened.
    write_file(scratch_ / "show-folder", "#!/bin/sh\nprintf %s \"$1\" > '" + opened.string() + "'\n");
    std::filesystem::permissions(scratch_ / "show-folder", std::filesystem::perms::owner_all);
    std::filesystem::create_directories(scratch_ / "data" / "applications");
    write_file(scratch_ / "data" / "applications" / "show-folder.desktop",
               "[Desktop Entry]\nType=Application\nName=Show folder\nExec=" + (scratch_ / "show-folder").string() +
                   " %u\nMimeType=inode/directory;\n");
    write_file(scratch_ / "config" / "mimeapps.list", "[Default Applications]\ninode/directory=show-folder.desktop\n");
    auto program = start_program("downloads", notifications.environment());

    // The error_code form leaves the set empty while the folder does not yet exist, instead of
    // throwing.
    const auto names = [&] {
        std::set<std::string> found;
        std::error_code error;
        for (std::filesystem::directory_iterator entry(folder, error), end; !error && entry != end;
             entry.increment(error))
            found.insert(entry->path().filename().string());
        return found;
    };
    // The second report.bin must not overwrite the first; it gets " (1)" before the extension.
    const std::set<std::string> expected = {"report.bin", "report (1).bin"};
    ASSERT_FALSE(step(server, "clicked").is_null()) << last_err();
    EXPECT_TRUE(eventually([&] { return names() == expected; }, LONG_WAIT))
        << testing::PrintToString(names()) << last_err();
    std::string whole;
    for (int i = 0; i < blocks; ++i) whole += block;
    // The contents are compared with EXPECT_TRUE, so a mismatch does not print two 3 MiB strings.
    for (const auto& name : expected) EXPECT_TRUE(read_file(folder / name) == whole) << name << " is not whole";

    // Each end is told on the desktop; the notice of a saved file shows its folder when clicked.
    ASSERT_FALSE(notifications.wait_for(3).is_null()) << last_err();
    std::vector<std::string> told;
    for (const auto& notice : notifications.shown())
        told.push_back(notice["summary"].get<std::string>() + ": " + notice["body"].get<std::string>());
    // The cut download was clicked first and fails, so its notice comes first, followed by the two
    // completions in order.
    EXPECT_EQ(told, (std::vector<std::string>{"Download failed: cut.bin could not be downloaded.",
                                              "Download complete: report.bin is in Fetched.",
                                              "Download complete: report (1).bin is in Fetched."}));
    // Index 2 is the notice for report (1).bin, and clicking it should open the download folder
    // through the default handler set up above.
    notifications.click(notifications.shown()[2]);
    EXPECT_TRUE(eventually([&] { return file_text(opened) == folder.string(); }, LONG_WAIT))
        << file_text(opened) << last_err();
    EXPECT_EQ(close_and_wait(*program), 0) << last_err();
    // Checked after exit, so no partial or temporary file can still be on its way to removal.
    EXPECT_EQ(names(), expected) << "nothing else: no cut file, no temporary one";
}

TEST_F(ChatWindowTest, WhenTheWebProcessDiesThePageIsReloadedAndRepeatedDeathsEndOnTheOfflinePage) {
    Standin server;
    server.health(json::object());
    use_server(server.url());
    auto program = start_program("recovery");
    // Each report whose event is "load" marks one page load, so the count goes up on every reload.
    const auto loads = [&] {
        int count = 0;
        for (const auto& report : server.reports()) count += report.value("event", "") == "load";
        return count;
    };
    ASSERT_TRUE(eventually([&] { return loads() == 1; }, LONG_WAIT)) << last_err();

    for (int death = 1; death <= 3; ++death) {
        SCOPED_TRACE(death);
        std::optional<pid_t> web;
        // A new web process is looked up each round, because the one killed in the previous round
        // is gone.
        ASSERT_TRUE(eventually([&] { return (web = web_process_of(program->pid())).has_value(); }, LONG_WAIT));
        ASSERT_EQ(::kill(*web, SIGKILL), 0);
        // Only the first two kills lead to reloads, giving 2 and then 3 loads. The third leads to
        // the offline page instead, so the count must stay at 3.
        if (death < 3) {
            // The window loads /app again, and the page answers.
            EXPECT_TRUE(eventually([&] { return loads() == death + 1; }, LONG_WAIT)) << last_err();
        }
    }
    const auto window = the_window();
    // The offline page is recognised by the colour of the pixel at (40, 40) in the window.
    EXPECT_TRUE(eventually([&] { return display_->pixel(window, 40, 40) == "#F4F9F7"; }, LONG_WAIT))
        << "the offline page after the third death in a minute: " << display_->pixel(window, 40, 40);
    EXPECT_EQ(loads(), 3);
    EXPECT_EQ(close_and_wait(*program), 0) << last_err();
}

TEST_F(ChatWindowTest, TheZoomIsKeptForTheNextStart) {
    Standin server;
    server.health(json::object());
    server.route(html_route("/app", "<!doctype html><title>app</title><body><script>" + REPORT +
                                        "addEventListener('load',()=>report({step:'width',width:innerWidth}));"
                                        "</script>"));
    use_server(server.url());
    std::vector<double> widths;
    // The same server serves both runs, and its reports are cleared before each run, so `step`
    // finds only that run's width.
    for (const std::string run : {"zoom-first", "zoom-second"}) {
        SCOPED_TRACE(run);
        server.clear();
        auto program = start_program(run);
        // A missing report gives 0, which the ASSERT_GT below catches for the first run.
        widths.push_back(step(server, "width").value("width", 0.0));
        if (run == "zoom-first") {
            const auto window = the_window();
            display_->tool("xdotool", {"windowactivate", "--sync", window});
            // Two zoom-in steps take the zoom to 1.25, which the program is expected to write to
            // zoom.txt before the first run closes.
            display_->tool("xdotool", {"key", "ctrl+equal", "ctrl+equal"});
            EXPECT_TRUE(eventually([&] { return file_text(data_folder() / "zoom.txt") == "1.25\n"; }, LONG_WAIT))
                << file_text(data_folder() / "zoom.txt");
        }
        ASSERT_EQ(close_and_wait(*program), 0) << last_err();
    }
    ASSERT_EQ(widths.size(), 2u);
    ASSERT_GT(widths[0], 0);
    // At 125 % the page's CSS width shrinks by that factor. For example, 1000 becomes 800; 2 px of
    // slack allows for rounding.
    EXPECT_NEAR(widths[1], widths[0] / 1.25, 2) << "the second start shows the page at 125 %";
}

}  // namespace
}  // namespace pellwick::test
