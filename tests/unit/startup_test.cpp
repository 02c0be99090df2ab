/*
 * Tests the start-up pieces: the user agent string, the main window built through a fake GUI host,
 * how the first page is chosen from the health answer, the zoom kept in the data folder, and the
 * locale list read from the environment. The fixture's WindowApi talks to a recording system, and
 * XDG_DATA_HOME points into a temporary folder, so the zoom file is read from there.
 */
#include <gtest/gtest.h>

#include "pellwick/desktop/startup.h"
#include "pellwick/desktop/window_api.h"
#include "tests/support/fake_gui.h"
#include "tests/support/temp_dir.h"

namespace pellwick::desktop {
namespace {

TEST(UserAgent, EndsInTheDesktopMark) {
    const auto agent = user_agent();
    EXPECT_TRUE(agent.ends_with(" VelmoraTallyfoldDesktop/1")) << agent;
    EXPECT_TRUE(agent.starts_with("Mozilla/5.0 (Windows NT 10.0; Win64; x64)")) << agent;
}

class MainWindowTest : public testing::Test {
protected:
    // Declared before api because the recording system is built from record and folder.
    test::SystemRecord record;
    test::TempDir folder;
    std::shared_ptr<WindowApi> api = std::make_shared<WindowApi>(
        "http://srv:8001", std::make_unique<test::RecordingSystem>(record, folder.path()));
    test::ScopedEnv data_home{"XDG_DATA_HOME", (folder.path() / "data").string()};
    std::shared_ptr<test::FakeGui> gui = std::make_shared<test::FakeGui>();
    test::FakeHost host{gui};
};

// A sign-in may return to the relay the moment it listens: its `focus` must find the window.
TEST_F(MainWindowTest, TheRelayStartsOnlyOnceTheWindowCanBeBroughtForward) {
    bool focused = false;
    const auto window = make_main_window(host, api);
    EXPECT_EQ(host.created.title, "Velmora Tallyfold");
    EXPECT_EQ(std::make_pair(host.created.width, host.created.height), std::make_pair(1360, 860));
    EXPECT_EQ(std::make_pair(host.created.min_width, host.created.min_height), std::make_pair(960, 640));
    // The fake relay calls its done callback at once, as a relay that listens straight away would;
    // the expected record has the page load followed by the focus steps.
    open_first_page(*window, api, "http://srv:8001", nlohmann::json{{"callback_port", 8765}},
                    [&](const std::string&, const nlohmann::json&, std::function<void()> done) {
                        done();
                        focused = true;
                    });
    ASSERT_TRUE(focused);
    EXPECT_EQ(host.window->operations(),
              (std::vector<std::string>{"load_url http://srv:8001/app", "restore", "show", "on_top", "not_on_top"}));
}

TEST_F(MainWindowTest, WithoutAnAnswerTheOfflinePageOpensAndNoRelayStarts) {
    bool relay = false;
    const auto window = make_main_window(host, api);
    // std::nullopt stands for no health answer: the offline page is loaded as HTML, and the relay
    // callback never runs.
    open_first_page(*window, api, "http://srv:8001", std::nullopt,
                    [&](const std::string&, const nlohmann::json&, std::function<void()>) { relay = true; });
    EXPECT_FALSE(relay);
    EXPECT_EQ(host.window->operations(), std::vector<std::string>{"load_html"});
}

TEST_F(MainWindowTest, TheWindowOpensAtTheZoomKeptInTheDataFolder) {
    std::filesystem::create_directories(folder.path() / "data" / "VelmoraTallyfold");
    // The kept zoom is read with its trailing newline and opens the window at 1.5.
    test::write_file(folder.path() / "data" / "VelmoraTallyfold" / "zoom.txt", "1.5\n");
    make_main_window(host, api);
    EXPECT_EQ(host.created.zoom, 1.5);
}

TEST(LocaleNames, ComeFromTheEnvironmentPreferredFirst) {
    // LANGUAGE is split on colons with its empty entry skipped; an unset LC_ALL and an empty
    // LC_MESSAGES are passed over; LANG is appended whole, encoding included.
    test::ScopedEnv language("LANGUAGE", "de_CH:fr::en");
    test::ScopedEnv all("LC_ALL", std::nullopt);
    test::ScopedEnv messages("LC_MESSAGES", "");
    test::ScopedEnv lang("LANG", "de_CH.UTF-8");
    EXPECT_EQ(locale_names(), (std::vector<std::string>{"de_CH", "fr", "en", "de_CH.UTF-8"}));
}

}  // namespace
}  // namespace pellwick::desktop
