#pragma once
// What depends on the running process, read from one place: `main` fills it, tests set it.
#include <filesystem>
#include <string>
#include <vector>

namespace pellwick::platform {

enum class Os { linux, windows, mac };

struct RunContext {
    std::vector<std::string> args;     // the command line without the program itself
    std::filesystem::path executable;  // the running program file, absolute
    bool packaged = false;             // the installable build, not a run from source
    std::filesystem::path resource_dir;  // where desktop.env lies
    Os os = Os::linux;                 // the operating system the logic acts for

    bool has_arg(std::string_view arg) const;
};

// The context of this process; by default what the build and the running system say.
const RunContext& run_context();
// Replaces the context (main at start-up, tests at will). Not thread-safe: set it before threads start.
void set_run_context(RunContext context);
// The context this process would have from its command line and build alone.
RunContext context_from_process(int argc, char** argv);

namespace detail {
// Where a packaged build's resources lie, from the path of its executable: in the application bundle's
// Contents/Resources on macOS (the executable being «bundle»/Contents/MacOS/«name», reached through any
// links), beside the executable elsewhere.
std::filesystem::path packaged_resource_dir(Os os, const std::filesystem::path& executable);
}  // namespace detail

// The prefix of a program installed as <prefix>/bin/<program> whose resource folder is there
// (<prefix>/share/velmora-tallyfold); empty for a program that doesn't lie so, as in a build folder.
std::filesystem::path install_prefix(const std::filesystem::path& executable);

}  // namespace pellwick::platform
