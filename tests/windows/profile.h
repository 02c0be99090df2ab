#pragma once
// A throwaway Windows user for one test: profile, roaming and local folders in a temporary folder, the
// fake PowerShell first on PATH, message boxes answered by the test, no Apps-list entry, and a packaged
// run context.
#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "tests/support/scoped_run_context.h"
#include "tests/support/temp_dir.h"
#include "tests/windows/message_boxes.h"

namespace pellwick::test {

// A path the build gave as a Linux path, as Wine's programs see it (drive Z: is the Linux root).
std::filesystem::path wine_path(const std::string& linux_path);
// The JSON lines of a log file.
std::vector<nlohmann::json> read_json_lines(const std::filesystem::path& file);
// Makes the certificate (a DER file) a trusted root of this throwaway Windows user, as a publisher's
// certificate authority is on a real machine.
void trust_root_certificate(const std::filesystem::path& der_file);
// True once the predicate holds, polling every 100 ms for up to `limit` (a bound against hangs).
bool eventually(const std::function<bool()>& predicate, std::chrono::milliseconds limit);

class WindowsProfile : public ::testing::Test {
  protected:
    void SetUp() override;
    void TearDown() override;

    // The running copy's context: packaged, on Windows, with these arguments and executable.
    void run_as(const std::filesystem::path& executable, std::vector<std::string> args = {});

    // Each PowerShell start the fake saw: its arguments.
    std::vector<std::vector<std::string>> powershell_calls() const;
    // True when every PowerShell the fake saw has ended, or ends within `limit`.
    bool powershells_ended(std::chrono::milliseconds limit) const;
    // Each start of the recorder: {"args": [...], "cwd": "..."}.
    std::vector<nlohmann::json> recorder_starts() const { return read_json_lines(recorder_log()); }

    std::filesystem::path home() const { return root_->path() / home_name_; }
    std::filesystem::path roaming() const { return home() / "AppData" / "Roaming"; }
    std::filesystem::path local() const { return home() / "AppData" / "Local"; }
    std::filesystem::path desktop() const { return home() / "Desktop"; }
    std::filesystem::path downloads() const { return home() / "Downloads"; }
    std::filesystem::path powershell_log() const { return root_->path() / "powershell.log"; }
    std::filesystem::path recorder_log() const { return root_->path() / "recorder.log"; }
    // Moves the user's Desktop, as Windows lets the user do; the shell reports it from then on.
    static void set_desktop(const std::filesystem::path& folder);
    // Moves the profile folder to a name of the test's choosing (UTF-8; with a space or a quote, say).
    void use_home_named(const std::string& name);

    static std::filesystem::path recorder_exe();
    static std::filesystem::path uninstall_runner_exe();
    static std::filesystem::path fake_powershell_dir();

    std::vector<Box> boxes;   // every message box shown, in order
    std::deque<int> answers;  // the buttons pressed, in order; IDYES/IDOK when none is left

    ScopedRunContext run_context_;

  private:
    void point_environment_at_home();
    std::unique_ptr<TempDir> root_;
    std::filesystem::path home_name_ = "home";
    std::vector<std::unique_ptr<ScopedEnv>> env_;
};

void delete_uninstall_key();
// Makes `link` a symbolic link to the folder `target`. Wine makes none of its own, so this is a Linux
// link (made by ln), which Wine shows as a link, a reparse point, to its programs.
void make_link(const std::filesystem::path& target, const std::filesystem::path& link);

}  // namespace pellwick::test
