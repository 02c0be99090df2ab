#pragma once
// Stand-ins for the macOS programs the installer runs (osascript, defaults, killall, xattr, open): small
// shell scripts first on PATH that record each call and answer as the test tells them. Also a home
// folder, a stand-in for /Applications, and a run context of a packaged macOS build.
#include <filesystem>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "pellwick/platform/run_context.h"
#include "tests/support/scoped_run_context.h"
#include "tests/support/temp_dir.h"

namespace pellwick::test {

struct RecordedCall {
    std::string program;
    std::vector<std::string> args;
    std::string input;
};

class MacDoubles {
  public:
    MacDoubles();
    ~MacDoubles();

    std::filesystem::path root() const { return dir_.path(); }
    std::filesystem::path home() const { return dir_ / "home"; }
    // What stands for /Applications; it exists unless a test removes it.
    std::filesystem::path system_applications() const { return dir_ / "Applications"; }

    // What the program prints on its `call`-th run (from 1), or on every run without a number.
    void answer(const std::string& program, const std::string& output, std::optional<int> call = {});
    // The exit status of every run of the program.
    void exit_status(const std::string& program, int status);
    // The dialog answers, one per osascript run, in order ("" for a cancelled dialog).
    void dialog_answers(const std::vector<std::string>& buttons);
    // Takes the program off PATH.
    void remove(const std::string& program);

    // Every run so far, in order; `program` narrows it to one program.
    std::vector<RecordedCall> calls(const std::string& program = {}) const;
    // The scripts osascript was given, in order.
    std::vector<std::string> scripts() const;
    // Waits (bounded, to catch a hang) until the program has run `count` times; its runs then.
    std::vector<RecordedCall> wait_for(const std::string& program, size_t count = 1) const;

    // Makes a bundle folder with an executable, and acts as a packaged macOS build started from it.
    std::filesystem::path make_bundle(const std::filesystem::path& bundle,
                                      std::vector<std::string> args = {});
    // Acts as the given build without making anything.
    void act_as(const std::filesystem::path& executable, bool packaged, platform::Os os,
                std::vector<std::string> args = {});

  private:
    TempDir dir_;
    std::filesystem::path bin_, state_;
    std::unique_ptr<ScopedEnv> path_env_, home_env_;
    ScopedRunContext run_context_;
    std::filesystem::path previous_applications_;
};

}  // namespace pellwick::test
