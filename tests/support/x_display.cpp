/*
 * Runs a private X display for GUI tests. Xvfb starts first on a display number it picks itself,
 * then openbox starts on that display, and each is waited for until it is ready or has exited.
 * Every query goes through tool, which runs one X utility against the display and returns its
 * standard output. Window searches, closing, pixel checks and screenshots are built on tool with
 * xdotool and ImageMagick. The destructor stops openbox before the server it runs on.
 */
#include "tests/support/x_display.h"

#include <atomic>
#include <cstdlib>
#include <sstream>
#include <stdexcept>

namespace pellwick::test {
namespace {

std::string trimmed(const std::string& text) {
    const auto end = text.find_last_not_of(" \n\r\t");
    // Only trailing whitespace is cut, so "7\n" gives "7" and text that is all whitespace gives
    // "".
    return end == std::string::npos ? "" : text.substr(0, end + 1);
}

}  // namespace

XDisplay::XDisplay(const std::filesystem::path& scratch) : scratch_(scratch) {
    std::filesystem::create_directories(scratch_);
    // Xvfb picks a free display number itself and writes it to standard output (-displayfd 1).
    server_ = std::make_unique<ChildProcess>(
        "Xvfb",
        std::vector<std::string>{"-displayfd", "1", "-screen", "0", "1920x1080x24", "-nolisten", "tcp"},
        environment_with({}), scratch_ / "xvfb.out", scratch_ / "xvfb.err");
    // The condition also holds once Xvfb has exited, so a failed start does not wait for a number
    // that will never come.
    if (!eventually([&] { return file_text(scratch_ / "xvfb.out").ends_with("\n") || !server_->running(); }))
        throw std::runtime_error("Xvfb did not start");
    const auto number = trimmed(file_text(scratch_ / "xvfb.out"));
    // An Xvfb that exited printed no number, and its standard error goes into the message.
    if (number.empty()) throw std::runtime_error("Xvfb did not start: " + file_text(scratch_ / "xvfb.err"));
    // A printed "99" gives the display name ":99".
    name_ = ":" + number;

    window_manager_ =
        std::make_unique<ChildProcess>("openbox", std::vector<std::string>{},
                                       environment_with({{"DISPLAY", name_}, {"HOME", scratch_.string()}}),
                                       scratch_ / "openbox.out", scratch_ / "openbox.err");
    // openbox is ready once it has announced itself on the root window.
    if (!eventually([&] {
            // The root property _NET_SUPPORTING_WM_CHECK is set by a window manager that follows
            // that convention, and xprop prints "window id" once it holds one.
            return tool("xprop", {"-root", "_NET_SUPPORTING_WM_CHECK"}).find("window id") !=
                       std::string::npos ||
                   !window_manager_->running();
        }) ||
        !window_manager_->running())
        throw std::runtime_error("openbox did not start on " + name_ + ": " +
                                 file_text(scratch_ / "openbox.err") + file_text(scratch_ / "xvfb.err"));
}

XDisplay::~XDisplay() {
    // openbox is stopped first, while the display it is connected to still exists.
    window_manager_.reset();
    server_.reset();
}

std::string XDisplay::tool(const std::string& program, const std::vector<std::string>& args) const {
    // The counter is shared by every XDisplay in the process, so each call gets its own file
    // names.
    static std::atomic<int> counter{0};
    const auto out = scratch_ / ("tool-" + std::to_string(++counter) + ".out");
    const auto err = scratch_ / ("tool-" + std::to_string(counter) + ".err");
    ChildProcess child(program, args, environment_with({{"DISPLAY", name_}}), out, err);
    // Standard error is dropped; only standard output is returned, which is empty when the tool
    // printed nothing.
    child.wait(std::chrono::seconds(30));
    auto text = file_text(out);
    std::error_code ignored;
    std::filesystem::remove(out, ignored);
    std::filesystem::remove(err, ignored);
    return text;
}

std::vector<std::string> XDisplay::windows_titled(const std::string& title) const {
    std::vector<std::string> ids;
    // xdotool treats the name as a pattern, and the anchors make it match the whole title, so
    // "Pellwick" does not match "Pellwick Setup".
    std::istringstream lines(tool("xdotool", {"search", "--onlyvisible", "--name", "^" + title + "$"}));
    for (std::string line; std::getline(lines, line);)
        if (!trimmed(line).empty()) ids.push_back(trimmed(line));
    return ids;
}

void XDisplay::close_window(const std::string& id) const {
    // openbox closes the active window on Alt+F4 by asking it to close (WM_DELETE_WINDOW).
    tool("xdotool", {"windowactivate", "--sync", id});
    tool("xdotool", {"key", "--clearmodifiers", "alt+F4"});
}

std::string XDisplay::pixel(const std::string& id, int x, int y) const {
    // ImageMagick's text form ends its one line with the colour: "0,0: (r,g,b)  #RRGGBB  srgb(r,g,b)".
    const auto text =
        tool("import", {"-window", id, "-crop", "1x1+" + std::to_string(x) + "+" + std::to_string(y),
                        "-depth", "8", "txt:-"});
    // The search starts after the first line because that header line also begins with '#'; the
    // seven characters taken are "#RRGGBB".
    const auto hash = text.find('#', text.find('\n'));
    return hash == std::string::npos ? "" : text.substr(hash, 7);
}

long XDisplay::pixels_like(const std::string& id, const std::string& colour) const {
    static std::atomic<int> counter{0};
    const auto shot = scratch_ / ("window-" + std::to_string(++counter) + ".png");
    tool("import", {"-window", id, shot.string()});
    // Matching pixels turn transparent; the negated alpha then counts them.
    const auto text = tool("convert", {shot.string(), "-fuzz", "4%", "-transparent", colour, "-alpha", "extract",
                                       "-negate", "-format", "%[fx:round(mean*w*h)]", "info:-"});
    std::error_code ignored;
    std::filesystem::remove(shot, ignored);
    try {
        return std::stol(text);
    } catch (const std::exception&) {
        // Output that is not a number, for example when nothing was printed, gives -1.
        return -1;
    }
}

void XDisplay::screenshot(const std::filesystem::path& file) const {
    std::filesystem::create_directories(file.parent_path());
    tool("import", {"-window", "root", file.string()});
}

std::filesystem::path artifacts_dir() {
    // The artifacts folder sits beside the test support folder, under their shared parent.
    return std::filesystem::path(PELLWICK_TEST_SUPPORT_DIR).parent_path() / "artifacts";
}

}  // namespace pellwick::test
