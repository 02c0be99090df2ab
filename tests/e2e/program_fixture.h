#pragma once
// The built program as a user starts it: a real process with a throwaway home and data folder, in a window
// on a private X display that is made on first use.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/child_process.h"
#include "tests/support/temp_dir.h"
#include "tests/support/x_display.h"

namespace pellwick::test {

using namespace std::chrono_literals;

inline constexpr auto LONG_WAIT = 90s;  // a start under the sanitizers is slow; this only catches hangs
inline constexpr const char* TITLE = "Velmora Tallyfold";

class ProgramFixture : public testing::Test {
  protected:
    std::filesystem::path data_folder() const { return scratch_ / "data" / "VelmoraTallyfold"; }

    // The address the program is to use, chosen as a user does: the saved server.txt.
    void use_server(const std::string& address) {
        std::filesystem::create_directories(data_folder());
        write_file(data_folder() / "server.txt", address);
    }

    // Starts the program as the run of that name. `extra` overrides the environment; DISPLAY is the private
    // display unless it names another (an empty one: no display at all).
    std::unique_ptr<ChildProcess> start_program(const std::string& run, Environment extra = {}) {
        if (!extra.contains("DISPLAY")) extra["DISPLAY"] = display().name();
        std::filesystem::create_directories(scratch_ / "home");
        extra.merge(Environment{{"HOME", (scratch_ / "home").string()},
                                {"XDG_DATA_HOME", (scratch_ / "data").string()},
                                {"XDG_CONFIG_HOME", (scratch_ / "config").string()},
                                {"WAYLAND_DISPLAY", ""},
                                {"XDG_ACTIVATION_TOKEN", ""},
                                {"DESKTOP_STARTUP_ID", ""}});
        runs_.push_back(run);
        const char* build = std::getenv("PELLWICK_BUILD_DIR");
        return std::make_unique<ChildProcess>(std::string(build ? build : ".") + "/velmora-tallyfold",
                                              std::vector<std::string>{}, environment_with(extra),
                                              scratch_ / (run + ".out"), scratch_ / (run + ".err"),
                                              scratch_.path());
    }

    // What the run wrote to its standard error.
    std::string err(const std::string& run) const { return file_text(scratch_ / (run + ".err")); }
    std::string last_err() const { return runs_.empty() ? "" : err(runs_.back()); }

    XDisplay& display() {
        if (!display_) display_ = std::make_unique<XDisplay>(scratch_ / "x");
        return *display_;
    }

    // The program's one window, once it shows.
    std::string the_window() {
        std::vector<std::string> ids;
        EXPECT_TRUE(eventually([&] { return !(ids = display().windows_titled(TITLE)).empty(); }, LONG_WAIT))
            << last_err();
        EXPECT_EQ(ids.size(), 1u);
        return ids.empty() ? "" : ids.front();
    }

    TempDir scratch_;
    std::unique_ptr<XDisplay> display_;

  private:
    std::vector<std::string> runs_;
};

}  // namespace pellwick::test
