// A packaged macOS start handed to the installer, and the app menu's uninstall item.
#include <gtest/gtest.h>

#include "pellwick/desktop/handoff_mac.h"
#include "pellwick/desktop/instance.h"
#include "pellwick/desktop/startup.h"
#include "tests/support/mac_doubles.h"

namespace pellwick::desktop {
namespace {
namespace fs = std::filesystem;

const std::string TRASH_PREFIX = "tell application \"Finder\" to delete POSIX file ";

// The test's own data folders, so the instance lock is the test's alone.
struct MacStart {
    test::MacDoubles mac;
    test::ScopedEnv data{"XDG_DATA_HOME", (mac.root() / "data").string()};
};

// The loop runs the same start with and without --quiet. Each pass expects exactly one script:
// with --quiet it is the Finder trash script, and without it the uninstall question. The hand-off
// returns true both times, even though the question's Cancel answer trashes nothing.
TEST(MacHandOff, UninstallComesFirstAndEndsTheStart) {
    for (bool quiet : {true, false}) {
        MacStart start;
        std::vector<std::string> args{"--uninstall"};
        if (quiet) args.push_back("--quiet");
        // A copy that would otherwise be offered the move.
        start.mac.make_bundle(start.mac.home() / "Downloads/VelmoraTallyfold.app", args);
        // Only the question without --quiet uses this answer. With --quiet no dialog is shown, so
        // the answer stays unused.
        start.mac.dialog_answers({"Cancel"});

        EXPECT_TRUE(hand_off_to_installation());

        const auto scripts = start.mac.scripts();
        ASSERT_EQ(scripts.size(), 1u);
        EXPECT_EQ(scripts[0].starts_with(TRASH_PREFIX), quiet) << scripts[0];
        EXPECT_EQ(scripts[0].starts_with("display dialog \"Uninstall Velmora Tallyfold?"), !quiet)
            << scripts[0];
    }
}

// A declined move returns false, so the start carries on. The probe of the instance lock must be
// given up, or the app's own single_instance() call could not take the lock afterwards.
TEST(MacHandOff, DeclinedMoveRunsOnAndLetsGoOfTheProbe) {
    MacStart start;
    start.mac.make_bundle(start.mac.home() / "Downloads/VelmoraTallyfold.app");
    start.mac.dialog_answers({"Not Now"});

    EXPECT_FALSE(hand_off_to_installation());

    EXPECT_EQ(start.mac.scripts().size(), 1u);
    EXPECT_NE(single_instance(), nullptr) << "the probe lock is still held";
}

TEST(MacHandOff, MoveWhileAnotherCopyRunsEndsWithTheQuitMessage) {
    MacStart start;
    // The bundle first: it makes this a macOS start, whose data folder (and lock) the hand-off uses.
    start.mac.make_bundle(start.mac.home() / "Downloads/VelmoraTallyfold.app");
    // Holding this lock stands for another copy that is already running.
    auto other_copy = single_instance();
    ASSERT_NE(other_copy, nullptr);
    // If a second take also succeeds, the lock here excludes nothing, and the test could not tell
    // a running copy apart. It skips instead of failing.
    if (single_instance()) GTEST_SKIP() << "the instance lock here doesn't exclude a second holder";
    start.mac.dialog_answers({"Move to Applications"});

    // This returns true even though nothing was copied. The start still ends after the quit
    // message.
    EXPECT_TRUE(hand_off_to_installation());

    const auto scripts = start.mac.scripts();
    // The two scripts are the move question and then the quit message.
    ASSERT_EQ(scripts.size(), 2u);
    EXPECT_NE(scripts[1].find("Quit it first"), std::string::npos) << scripts[1];
    EXPECT_TRUE(fs::is_empty(start.mac.system_applications()));
}

// The two cases each break one condition: an unpackaged build on macOS, and a packaged build on
// Linux. Neither hands off, even with --uninstall, and neither calls any double.
TEST(MacHandOff, NoneOutsideAPackagedMacBuild) {
    MacStart start;
    const auto executable = start.mac.make_bundle(start.mac.home() / "Downloads/VelmoraTallyfold.app") /
                            "Contents/MacOS/velmora-tallyfold";
    for (auto [packaged, os] : {std::pair{false, platform::Os::mac}, std::pair{true, platform::Os::linux}}) {
        start.mac.act_as(executable, packaged, os, {"--uninstall"});
        EXPECT_FALSE(hand_off_to_installation());
    }
    EXPECT_TRUE(start.mac.calls().empty());
}

// This window double only counts destroy(). Every other call is ignored.
class RecordingWindow : public platform::Window {
  public:
    int destroyed = 0;
    void destroy() override { ++destroyed; }
    void restore() override {}
    void show() override {}
    void set_always_on_top(bool) override {}
    void load_url(const std::string&) override {}
    void load_html(const std::string&) override {}
};

// The window is destroyed once for "Uninstall". It is kept for "Cancel" and for an empty answer.
TEST(MacAppMenu, UninstallItemClosesTheWindowOnlyWhenItWentAhead) {
    for (const std::string answer : {"Uninstall", "Cancel", ""}) {
        MacStart start;
        fs::create_directories(start.mac.system_applications() / "VelmoraTallyfold.app");
        start.mac.make_bundle(start.mac.system_applications() / "VelmoraTallyfold.app");
        start.mac.dialog_answers({answer});
        auto window = std::make_shared<RecordingWindow>();

        const auto menu = mac_app_menu(window);
        ASSERT_EQ(menu.actions.size(), 1u);
        EXPECT_EQ(menu.title, "Velmora Tallyfold");
        EXPECT_EQ(menu.actions[0].label, "Uninstall Velmora Tallyfold\u2026");
        // The action runs here, directly, so the destroy count can be read right after it.
        menu.actions[0].run();

        EXPECT_EQ(window->destroyed, answer == "Uninstall" ? 1 : 0) << answer;
    }
}

}  // namespace
}  // namespace pellwick::desktop
