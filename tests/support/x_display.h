#pragma once
// A private X display for end-to-end tests: an Xvfb server of its own with openbox as window manager,
// so that focus, keep-above and minimum sizes behave as on a desktop.
#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include "tests/support/child_process.h"

namespace pellwick::test {

class XDisplay {
public:
    // Starts Xvfb on a free display number and openbox on it; throws when either can't start.
    explicit XDisplay(const std::filesystem::path& scratch);
    ~XDisplay();

    const std::string& name() const { return name_; }  // ":N"
    // Runs an X tool (xdotool, xprop, import, ...) against this display; its standard output.
    std::string tool(const std::string& program, const std::vector<std::string>& args) const;
    // The ids of the visible top-level windows with exactly this title.
    std::vector<std::string> windows_titled(const std::string& title) const;
    // Closes the window as a user does, through the window manager (WM_DELETE_WINDOW).
    void close_window(const std::string& id) const;
    // The colour ("#RRGGBB") of one pixel of the window, counted from its top left corner.
    std::string pixel(const std::string& id, int x, int y) const;
    // A screenshot of the whole screen in the file (PNG).
    void screenshot(const std::filesystem::path& file) const;
    // How many pixels of the window are near the colour ("#RRGGBB"): whether some text or control of that
    // colour is painted at all.
    long pixels_like(const std::string& id, const std::string& colour) const;

private:
    std::filesystem::path scratch_;
    std::string name_;
    std::unique_ptr<ChildProcess> server_;
    std::unique_ptr<ChildProcess> window_manager_;
};

// Where tests keep screenshots and similar artefacts (tests/artifacts in the source tree).
std::filesystem::path artifacts_dir();

}  // namespace pellwick::test
