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
    const auto window = open_main_window(host, api, "http://srv:8001", nlohmann::json{{"callback_port", 8765}},
                                         [&](const std::string&, const nlohmann::json&, std::function<void()> done) {
                                             done();
                                             focused = true;
                                         });
    ASSERT_TRUE(focused);
    EXPECT_EQ(host.window->operations(), (std::vector<std::string>{"restore", "show", "on_top", "not_on_top"}));
    EXPECT_EQ(host.created.url, "http://srv:8001/app");
    EXPECT_EQ(host.created.title, "Velmora Tallyfold");
    EXPECT_EQ(std::make_pair(host.created.width, host.created.height), std::make_pair(1360, 860));
    EXPECT_EQ(std::make_pair(host.created.min_width, host.created.min_height), std::make_pair(960, 640));
}

TEST_F(MainWindowTest, WithoutAnAnswerTheOfflinePageOpensAndNoRelayStarts) {
    bool relay = false;
    open_main_window(host, api, "http://srv:8001", std::nullopt,
                     [&](const std::string&, const nlohmann::json&, std::function<void()>) { relay = true; });
    EXPECT_FALSE(relay);
    EXPECT_TRUE(host.created.url.empty());
    EXPECT_NE(host.created.html.find("http://srv:8001"), std::string::npos);
}

}  // namespace
}  // namespace pellwick::desktop
