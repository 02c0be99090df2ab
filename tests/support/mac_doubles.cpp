/*
 * Puts shell-script doubles of osascript, defaults, killall, xattr and open in a bin folder placed
 * first on PATH, with HOME and the installer's system applications folder pointed at test folders.
 * Each run of a double takes a number under a mkdir lock and leaves numbered files in the sibling
 * state folder, answering with output and an exit status the test wrote there beforehand through
 * answer, exit_status and dialog_answers. calls, scripts and wait_for read those numbered files
 * back in call order.
 */
#include "tests/support/mac_doubles.h"

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <thread>

#include "pellwick/desktop_install_mac/locations.h"

namespace pellwick::test {
namespace fs = std::filesystem;
namespace {

// Each run takes the next number, keeps its program name, arguments (NUL-separated) and input, and
// answers from the files the test left for it.
constexpr const char* DOUBLE_SCRIPT = R"(#!/bin/sh
state="$(dirname "$0")/../state"
name=$(basename "$0")
lock="$state/.lock"
# A call that outlives its test (a launched copy's) finds the folder gone: it ends instead of waiting for ever.
while ! mkdir "$lock" 2>/dev/null; do [ -d "$state" ] || exit 1; sleep 0.01; done
n=$(( $(cat "$state/count" 2>/dev/null || echo 0) + 1 )); echo $n > "$state/count"
k=$(( $(cat "$state/$name.count" 2>/dev/null || echo 0) + 1 )); echo $k > "$state/$name.count"
rmdir "$lock"
printf '%s\0' "$@" > "$state/call-$n.args"
cat > "$state/call-$n.in"
if [ -f "$state/$name.out.$k" ]; then cat "$state/$name.out.$k"
elif [ -f "$state/$name.out" ]; then cat "$state/$name.out"; fi
printf '%s' "$name" > "$state/call-$n.name"
exit $(cat "$state/$name.exit" 2>/dev/null || echo 0)
)";

// Each name here gets a copy of the script; its basename is the name recorded for each call.
const char* const PROGRAMS[] = {"osascript", "defaults", "killall", "xattr", "open"};

// Each part ends in a NUL, as the script's printf writes them: "a\0\0" gives "a" and an empty
// argument, and text after the last NUL is dropped.
std::vector<std::string> split_nul(const std::string& text) {
    std::vector<std::string> parts;
    size_t start = 0;
    for (size_t end; (end = text.find('\0', start)) != std::string::npos; start = end + 1) {
        parts.push_back(text.substr(start, end - start));
    }
    return parts;
}

}  // namespace

MacDoubles::MacDoubles() : bin_(dir_ / "bin"), state_(dir_ / "state") {
    fs::create_directories(bin_);
    fs::create_directories(state_);
    fs::create_directories(home());
    fs::create_directories(system_applications());
    for (const char* program : PROGRAMS) {
        write_file(bin_ / program, DOUBLE_SCRIPT);
        // Owner execute lets PATH lookups run the script.
        fs::permissions(bin_ / program,
                        fs::perms::owner_all | fs::perms::group_read | fs::perms::others_read);
    }
    const char* path = std::getenv("PATH");
    // With PATH unset, /usr/bin:/bin follows the doubles.
    path_env_ = std::make_unique<ScopedEnv>("PATH", bin_.string() + ":" + (path ? path : "/usr/bin:/bin"));
    home_env_ = std::make_unique<ScopedEnv>("HOME", home().string());
    // Saved so the destructor can put the folder back.
    previous_applications_ = desktop_install_mac::detail::system_applications();
    desktop_install_mac::detail::system_applications() = system_applications();
}

MacDoubles::~MacDoubles() {
    desktop_install_mac::detail::system_applications() = previous_applications_;
}

// The script counts each program's runs from 1 and prefers program.out.k for its k-th run over
// program.out, so a numbered answer covers one run and an unnumbered one every other.
void MacDoubles::answer(const std::string& program, const std::string& output, std::optional<int> call) {
    std::string name = program + ".out";
    if (call) name += '.' + std::to_string(*call);
    write_file(state_ / name, output);
}

// Read by every later run of the program, whatever its number.
void MacDoubles::exit_status(const std::string& program, int status) {
    write_file(state_ / (program + ".exit"), std::to_string(status));
}

// Button i answers osascript's run i + 1; an empty button writes an empty file, which still
// overrides an unnumbered answer for that run.
void MacDoubles::dialog_answers(const std::vector<std::string>& buttons) {
    for (size_t i = 0; i < buttons.size(); ++i) {
        // What osascript prints for a pressed button; nothing for a cancelled dialog.
        answer("osascript", buttons[i].empty() ? "" : "button returned:" + buttons[i] + "\n",
               static_cast<int>(i + 1));
    }
}

// Later lookups of the name fall through to the rest of PATH.
void MacDoubles::remove(const std::string& program) { fs::remove(bin_ / program); }

std::vector<RecordedCall> MacDoubles::calls(const std::string& program) const {
    std::vector<RecordedCall> found;
    // Call numbers are shared by all programs and start at 1; the scan ends at the first one with
    // no arguments file.
    for (int n = 1;; ++n) {
        const auto prefix = state_ / ("call-" + std::to_string(n));
        if (!fs::exists(prefix.string() + ".args")) break;
        // The name is written last: a run without it is still going on.
        if (!fs::exists(prefix.string() + ".name")) continue;
        RecordedCall call{read_file(prefix.string() + ".name"),
                          split_nul(read_file(prefix.string() + ".args")),
                          read_file(prefix.string() + ".in")};
        if (program.empty() || call.program == program) found.push_back(std::move(call));
    }
    return found;
}

std::vector<std::string> MacDoubles::scripts() const {
    std::vector<std::string> found;
    // A run with exactly two arguments gives its second one; any other gives "?".
    for (const auto& call : calls("osascript")) found.push_back(call.args.size() == 2 ? call.args[1] : "?");
    return found;
}

std::vector<RecordedCall> MacDoubles::wait_for(const std::string& program, size_t count) const {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    for (;;) {
        auto found = calls(program);
        // After twenty seconds it answers whatever was found, even if fewer than count.
        if (found.size() >= count || std::chrono::steady_clock::now() > deadline) return found;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

// Makes the smallest bundle shape, Contents/Info.plist and an executable under Contents/MacOS, and
// acts as that packaged mac program.
fs::path MacDoubles::make_bundle(const fs::path& bundle, std::vector<std::string> args) {
    fs::create_directories(bundle / "Contents" / "MacOS");
    write_file(bundle / "Contents" / "Info.plist", "<plist/>");
    write_file(bundle / "Contents" / "MacOS" / "velmora-tallyfold", "#!/bin/sh\n");
    act_as(bundle / "Contents" / "MacOS" / "velmora-tallyfold", true, platform::Os::mac, std::move(args));
    return bundle;
}

void MacDoubles::act_as(const fs::path& executable, bool packaged, platform::Os os,
                        std::vector<std::string> args) {
    platform::RunContext context;
    context.args = std::move(args);
    context.executable = executable;
    context.packaged = packaged;
    context.os = os;
    run_context_.set(std::move(context));
}

}  // namespace pellwick::test
