// The bridge object's operations against doubles of the window and the system.
#include <gtest/gtest.h>

#include <thread>

#include "pellwick/desktop/window_api.h"
#include "pellwick/platform/run_context.h"
#include "tests/support/bridge_doubles.h"
#include "tests/support/temp_dir.h"

namespace pellwick::desktop {
namespace {

using nlohmann::json;
using test::RecordingSystem;
using test::RecordingWindow;

class WindowApiTest : public ::testing::Test {
protected:
    // Replaces the global run context outright instead of editing the current one, and creates the
    // resources folder so desktop.env can be written there.
    void act_as(platform::Os os, bool packaged) {
        platform::RunContext context;
        context.os = os;
        context.packaged = packaged;
        context.resource_dir = folder.path() / "resources";
        std::filesystem::create_directories(context.resource_dir);
        platform::set_run_context(context);
    }
    void SetUp() override { act_as(platform::Os::linux, false); }
    // Resets the global context so later tests do not inherit this fixture's OS or resource
    // folder.
    void TearDown() override { platform::set_run_context({}); }

    // browser_opens sets whether the recording system reports that a browser opened.
    std::unique_ptr<WindowApi> make_api(bool browser_opens = true) {
        return std::make_unique<WindowApi>(
            "http://srv:8001", std::make_unique<RecordingSystem>(record, folder.path(), browser_opens));
    }

    // folder comes before data_home because data_home's value is built from folder's path.
    test::TempDir folder;
    test::ScopedEnv data_home{"XDG_DATA_HOME", (folder.path() / "data").string()};
    test::SystemRecord record;
};

TEST_F(WindowApiTest, FocusWithoutAWindowDoesNothing) {
    EXPECT_FALSE(make_api()->focus());
}

// focus runs four window steps in a fixed order and reports true only when all of them succeed.
TEST_F(WindowApiTest, FocusRestoresShowsAndPulsesOnTop) {
    auto api = make_api();
    auto window = std::make_shared<RecordingWindow>();
    api->set_window(window);
    EXPECT_TRUE(api->focus());
    EXPECT_EQ(window->operations(),
              (std::vector<std::string>{"restore", "show", "on_top", "not_on_top"}));
}

// A failing step ends focus at once: the failed show is not recorded, and nothing after it runs.
TEST_F(WindowApiTest, FocusStopsAtTheFirstFailure) {
    auto api = make_api();
    auto window = std::make_shared<RecordingWindow>();
    window->fail_on = "show";
    api->set_window(window);
    EXPECT_FALSE(api->focus());
    EXPECT_EQ(window->operations(), (std::vector<std::string>{"restore"}));
}

// A later start of the program is answered with the window in front; the moment on top ends by itself.
TEST_F(WindowApiTest, BringForwardEndsThePulseOnItsOwn) {
    // Without a window there is nothing to bring forward, so the answer is false.
    auto api = make_api();
    EXPECT_FALSE(api->bring_forward());
    auto window = std::make_shared<RecordingWindow>();
    api->set_window(window);
    EXPECT_TRUE(api->bring_forward());
    const std::vector<std::string> all{"restore", "show", "on_top", "not_on_top"};
    // bring_forward can return before the pulse ends, so the test polls up to 500 times at 10 ms
    // each, about five seconds, for the final step.
    for (int i = 0; i < 500 && window->operations() != all; ++i)
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_EQ(window->operations(), all);

    auto failing = std::make_shared<RecordingWindow>();
    // A failure while raising to the top is still reported back as false.
    failing->fail_on = "on_top";
    auto other = make_api();
    other->set_window(failing);
    EXPECT_FALSE(other->bring_forward());
}

TEST_F(WindowApiTest, OpenExternalTakesOnlyWebLinks) {
    const auto refused = json{{"ok", false}, {"error", "only web links can be opened"}};
    struct Case {
        json link;
        json result;
    };
    const Case cases[] = {
        {"https://id.example/sign-in?x=1", {{"ok", true}}},
        {"http://id.example/", {{"ok", true}}},
        {"HTTPS://id.example/", refused},
        {"mailto:a@b.example", refused},
        {"", refused},
        {nullptr, refused},
        {false, refused},
        {" https://leading-blank.example", refused},
    };
    auto api = make_api();
    for (const auto& c : cases) EXPECT_EQ(api->open_external(c.link), c.result) << c.link;
    EXPECT_EQ(record.opened, (std::vector<std::string>{"https://id.example/sign-in?x=1", "http://id.example/"}));
}

TEST_F(WindowApiTest, OpenExternalReportsABrowserThatDidNotOpen) {
    // When the browser does not open, the answer is ok false with no error text.
    EXPECT_EQ(make_api(false)->open_external("https://id.example/"), (json{{"ok", false}}));
}

TEST_F(WindowApiTest, AppInfoReadsTheBuildSettings) {
    auto api = make_api();
    // On Linux the target reads windows; the build comes from desktop.env in the current resource
    // folder, and with no file it is empty.
    EXPECT_EQ(api->app_info(), (json{{"build", ""}, {"target", "windows"}, {"frozen", false}}));

    test::write_file(platform::run_context().resource_dir / "desktop.env", "TALLYFOLD_BUILD=2026.12.1\n");
    act_as(platform::Os::mac, true);
    test::write_file(platform::run_context().resource_dir / "desktop.env", "TALLYFOLD_BUILD=2026.12.1\n");
    // app_info reads the context and settings at call time, so the switch to a packaged macOS
    // build shows up on the same api.
    EXPECT_EQ(api->app_info(), (json{{"build", "2026.12.1"}, {"target", "mac"}, {"frozen", true}}));
}

// An unpackaged run refuses with a reason, and neither a link nor a program is started.
TEST_F(WindowApiTest, InstallUpdateFromSourceDownloadsNothing) {
    EXPECT_EQ(make_api()->install_update(),
              (json{{"ok", false}, {"error", "Updates install only in the installed app."}}));
    EXPECT_TRUE(record.opened.empty());
    EXPECT_TRUE(record.launched.empty());
}

TEST_F(WindowApiTest, InstallUpdateOnMacOpensTheDownloadPage) {
    act_as(platform::Os::mac, false);
    // Even with browser_opens false, the answer on macOS is ok with manual set, and the download
    // page is recorded as opened.
    EXPECT_EQ(make_api(false)->install_update(), (json{{"ok", true}, {"manual", true}}));
    EXPECT_EQ(record.opened, (std::vector<std::string>{"http://127.0.0.1:8001/download/mac"}));
}

TEST_F(WindowApiTest, ConnectRefusesUnusableAddresses) {
    // Blank text, non-http schemes, null and a number all get the same refusal text.
    const auto refused = json{{"ok", false}, {"error", "Enter an address like http://192.168.1.2:8001"}};
    auto api = make_api();
    for (const json& typed : {json(""), json("   "), json("ftp://srv"), json(nullptr), json(42)}) {
        EXPECT_EQ(api->connect(typed), refused) << typed;
    }
}

TEST_F(WindowApiTest, PagesReachTheFiveOperationsByName) {
    auto api = make_api();
    // The names come in the order pages see, and the runs below index into that list, so
    // reordering breaks them.
    const auto operations = api->bridge_operations();
    std::vector<std::string> names;
    for (const auto& operation : operations) names.push_back(operation.name);
    EXPECT_EQ(names, (std::vector<std::string>{"focus", "open_external", "app_info", "install_update", "connect"}));
    // Arguments arrive as the page's list; the first one is the operation's.
    EXPECT_EQ(operations[1].run(json::array({"mailto:x"}))["error"], "only web links can be opened");
    // focus with no window set gives false.
    EXPECT_EQ(operations[0].run(json::array()), json(false));
    EXPECT_EQ(operations[4].run(json::array({""}))["ok"], false);
}

}  // namespace
}  // namespace pellwick::desktop
