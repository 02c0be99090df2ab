// The bridge's network operations against the real stand-in server on loopback.
#include <gtest/gtest.h>

#include <thread>

#include "pellwick/desktop/window_api.h"
#include "pellwick/platform/run_context.h"
#include "tests/support/bridge_doubles.h"
#include "tests/support/standin.h"
#include "tests/support/temp_dir.h"

namespace pellwick::desktop {
namespace {

using nlohmann::json;

// Every test runs as a packaged Windows build. The run context is set for the whole process, and
// the saved server address starts out as this test's local server, so a test can tell whether
// connect rewrote it or left it alone.
class BridgeNetworkTest : public ::testing::Test {
protected:
    void SetUp() override {
        platform::RunContext context;
        context.os = platform::Os::windows;
        context.packaged = true;
        context.resource_dir = folder / "resources";
        std::filesystem::create_directories(context.resource_dir);
        // The run context is global, so TearDown puts back a default context; without that, later
        // tests would inherit the packaged Windows settings.
        platform::set_run_context(context);
        // This seeds the saved address. ConnectToNoServerChangesNothing relies on finding this
        // exact text again after a failed connect.
        test::write_file(folder / "data" / "VelmoraTallyfold" / "server.txt", server.url());
    }
    void TearDown() override { platform::set_run_context({}); }

    // Each API gets a new RecordingSystem that writes into the shared `record`. Launches and exit
    // requests from every API made in one test therefore collect in the same place, and the window
    // double is shared the same way.
    std::unique_ptr<WindowApi> make_api() {
        auto api = std::make_unique<WindowApi>(
            server.url(), std::make_unique<test::RecordingSystem>(record, folder / "tmp"));
        api->set_window(window);
        return api;
    }
    // Callers supply only the status, headers, body and timing; the method and path are always set
    // here, replacing any the caller gave.
    void serve_download(json route) {
        route["method"] = "GET";
        route["path"] = "/download/windows";
        server.route(route);
    }
    std::filesystem::path update_file() const { return folder / "tmp" / "VelmoraTallyfold-update.exe"; }
    std::filesystem::path saved_server() const { return folder / "data" / "VelmoraTallyfold" / "server.txt"; }

    // Members are built in declaration order. `folder` exists before `data_home` and `made_dirs`
    // use its path, and both directories exist before SetUp writes server.txt. `made_dirs` is kept
    // only so that create_directories runs during construction.
    test::TempDir folder;
    // The logic acts for a packaged Windows build, whose data folder lies below APPDATA.
    test::ScopedEnv data_home{"APPDATA", (folder / "data").string()};
    bool made_dirs = std::filesystem::create_directories(folder / "data" / "VelmoraTallyfold") &&
                     std::filesystem::create_directories(folder / "tmp");
    test::Standin server;
    test::SystemRecord record;
    std::shared_ptr<test::RecordingWindow> window = std::make_shared<test::RecordingWindow>();
};

TEST_F(BridgeNetworkTest, UpdateArrivesWholeAndIsStartedThenTheProgramEnds) {
    // A 64 KiB block sent 80 times is 5,242,880 bytes, so the size check below shows that the
    // whole body reached the disk and not just a first chunk.
    const std::string block(64 * 1024, 'u');
    serve_download({{"status", 200}, {"headers", {{"Content-Type", "application/octet-stream"}}},
                    {"body", block}, {"repeat", 80}});  // 5 MiB
    EXPECT_EQ(make_api()->install_update(), (json{{"ok", true}}));

    EXPECT_EQ(std::filesystem::file_size(update_file()), 80u * block.size());
    ASSERT_EQ(record.launched.size(), 1u);
    EXPECT_EQ(record.launched[0].first, update_file());
    // The downloaded file is started once with only this flag, and then exactly one exit is asked
    // for, with an 800 ms delay.
    EXPECT_EQ(record.launched[0].second, (std::vector<std::string>{"--after-update"}));
    EXPECT_EQ(record.exits, (std::vector<std::chrono::milliseconds>{std::chrono::milliseconds(800)}));
}

TEST_F(BridgeNetworkTest, UpdateFailuresStartNothing) {
    const json preparing = {{"ok", false},
                            {"error", "The server is still preparing the update. Try again in a few minutes."}};
    struct Case {
        const char* what;
        json route;
        // A non-null result is compared whole, and the older file on disk must be untouched. A
        // null result only needs ok false and the download-error prefix, because the rest of that
        // text may vary.
        json result;  // null: a download failure
    };
    const Case cases[] = {
        {"a page instead of the build",
         {{"status", 200}, {"headers", {{"Content-Type", "text/html; charset=utf-8"}}}, {"body", "<p>wait</p>"}},
         preparing},
        {"an empty page", {{"status", 200}, {"headers", {{"Content-Type", "text/html"}}}, {"body", ""}}, preparing},
        {"not found", {{"status", 404}, {"body", "missing"}}, nullptr},
        {"a body cut short",
         {{"status", 200}, {"headers", {{"Content-Type", "application/octet-stream"}}}, {"body", "MZ partial"},
          {"content_length", 1000000}},
         nullptr},
    };
    // One API is reused for every case, so each failure must leave it free to try again on the
    // next case.
    auto api = make_api();
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        // The file is rewritten for each case, so the check for "earlier update" shows whether
        // this case overwrote it.
        test::write_file(update_file(), "earlier update");
        serve_download(c.route);
        const auto result = api->install_update();
        if (c.result.is_null()) {
            EXPECT_EQ(result["ok"], false);
            EXPECT_TRUE(result["error"].get<std::string>().starts_with("Couldn't download the update: "))
                << result;
        } else {
            EXPECT_EQ(result, c.result);
            EXPECT_EQ(test::read_file(update_file()), "earlier update");
        }
    }
    EXPECT_TRUE(record.launched.empty());
    EXPECT_TRUE(record.exits.empty());
}

TEST_F(BridgeNetworkTest, OneUpdateAtATime) {
    serve_download({{"status", 200}, {"headers", {{"Content-Type", "application/octet-stream"}}},
                    {"body", "MZ update"}, {"delay", 1.5}});
    auto api = make_api();
    json first;
    // `first` is written by the thread and read only after join, so no other synchronisation is
    // needed.
    std::thread downloading([&] { first = api->install_update(); });
    while (server.requests().empty()) std::this_thread::sleep_for(std::chrono::milliseconds(20));
    // The loop above waits until the server has seen the first request. Because that answer is
    // delayed by 1.5, this second call falls inside the first download and must be refused.
    EXPECT_EQ(api->install_update(), (json{{"ok", false}, {"error", "An update is already being installed."}}));
    downloading.join();
    EXPECT_EQ(first, (json{{"ok", true}}));
    EXPECT_EQ(record.launched.size(), 1u);
    EXPECT_EQ(record.exits.size(), 1u);
}

TEST_F(BridgeNetworkTest, AFailedUpdateLetsTheNextOneTry) {
    auto api = make_api();
    serve_download({{"status", 404}, {"body", "missing"}});
    EXPECT_EQ(api->install_update()["ok"], false);
    serve_download({{"status", 200}, {"headers", {{"Content-Type", "application/octet-stream"}}}, {"body", "MZ"}});
    // After the 404 the in-progress mark must be cleared; otherwise this call would get "already
    // being installed".
    EXPECT_EQ(api->install_update(), (json{{"ok", true}}));
}

TEST_F(BridgeNetworkTest, ConnectKeepsAChoiceAndOpensTheApp) {
    std::filesystem::remove(saved_server());
    auto api = make_api();
    // The input has surrounding spaces, no scheme, and an /app/ path with a trailing slash. It
    // must be saved as the bare server.url(), while the window loads that URL with /app.
    const std::string typed = "  127.0.0.1:" + std::to_string(server.port()) + "/app/  ";
    EXPECT_EQ(api->connect(typed), (json{{"ok", true}}));
    EXPECT_EQ(test::read_file(saved_server()), server.url());
    EXPECT_EQ(window->operations(), (std::vector<std::string>{"load_url " + server.url("/app")}));
    EXPECT_EQ(api->shown_server(), server.url()) << "the new server's pages may call the bridge";
}

TEST_F(BridgeNetworkTest, ConnectToTheBuildsOwnAddressForgetsTheChoice) {
    // desktop.env names the build's own address with a trailing slash. Connecting to the same
    // address without the slash must count as a match and delete the saved choice instead of
    // writing it.
    test::write_file(platform::run_context().resource_dir / "desktop.env",
                     "TALLYFOLD_SERVER_URL=" + server.url() + "/\n");
    EXPECT_EQ(make_api()->connect(server.url()), (json{{"ok", true}}));
    EXPECT_FALSE(std::filesystem::exists(saved_server()));
}

TEST_F(BridgeNetworkTest, ConnectToNoServerChangesNothing) {
    auto api = make_api();
    // Port 1 on loopback is expected to have no listener, so the server check fails. The saved
    // file, the window and the set of allowed callers must all stay as they were.
    EXPECT_EQ(api->connect("127.0.0.1:1"),
              (json{{"ok", false}, {"error", "No Tallyfold server answered at http://127.0.0.1:1."}}));
    EXPECT_EQ(test::read_file(saved_server()), server.url());
    EXPECT_TRUE(window->operations().empty());
    EXPECT_FALSE(api->accepts_caller("http://127.0.0.1:1"));
}

TEST_F(BridgeNetworkTest, ConnectWhereNoDataFolderCanBeMadeStillOpensTheApp) {
    // A file where the data folder's parent should be: nothing can be kept, as in a read-only home.
    test::write_file(folder / "not-a-folder", "");
    // ScopedEnv points APPDATA at a plain file for this test only. No data folder can be made
    // under it, yet connect must still report ok and load the app.
    test::ScopedEnv blocked{"APPDATA", (folder / "not-a-folder").string()};
    EXPECT_EQ(make_api()->connect(server.url()), (json{{"ok", true}}));
    EXPECT_EQ(window->operations(), (std::vector<std::string>{"load_url " + server.url("/app")}));
}

TEST_F(BridgeNetworkTest, ConcurrentConnectsEachAnswerAndLeaveOneWholeAddress) {
    test::Standin other;
    auto api = make_api();
    std::vector<std::thread> callers;
    std::vector<json> results(8);
    for (int i = 0; i < 8; ++i) {
        // Odd i connects to `server` and even i to `other`, four calls each. The saved file must
        // then hold one of the two URLs in full, not a mix of writes.
        callers.emplace_back([&, i] { results[i] = api->connect(i % 2 ? server.url() : other.url()); });
    }
    for (auto& caller : callers) caller.join();
    for (const auto& result : results) EXPECT_EQ(result, (json{{"ok", true}}));
    const auto saved = test::read_file(saved_server());
    EXPECT_TRUE(saved == server.url() || saved == other.url()) << saved;
}

}  // namespace
}  // namespace pellwick::desktop
