#include "pellwick/platform/run_context.h"

#include <algorithm>
#include <optional>
#include <system_error>

#include "pellwick/build_info.h"
#include "pellwick/platform/build_settings.h"

#ifdef _WIN32
#include <windows.h>
#endif

namespace pellwick::platform {
namespace {

Os this_os() {
#if defined(_WIN32)
    return Os::windows;
#elif defined(__APPLE__)
    return Os::mac;
#else
    return Os::linux;
#endif
}

std::filesystem::path this_executable(const char* argv0) {
    std::error_code error;
#if defined(_WIN32)
    wchar_t buffer[32768];
    DWORD length = GetModuleFileNameW(nullptr, buffer, 32768);
    if (length > 0 && length < 32768) return std::filesystem::path(std::wstring(buffer, length));
#else
    auto path = std::filesystem::read_symlink("/proc/self/exe", error);
    if (!error) return path;
#endif
    if (!argv0) return {};
    auto absolute = std::filesystem::absolute(argv0, error);
    return error ? std::filesystem::path(argv0) : absolute;
}

std::optional<RunContext>& current() {
    static std::optional<RunContext> context;
    return context;
}

}  // namespace

bool RunContext::has_arg(std::string_view arg) const {
    return std::find(args.begin(), args.end(), arg) != args.end();
}

RunContext context_from_process(int argc, char** argv) {
    RunContext context;
    context.os = this_os();
    for (int i = 1; i < argc; ++i) context.args.emplace_back(argv[i]);
    context.executable = this_executable(argc > 0 ? argv[0] : nullptr);
    // On Windows the packaging embeds the build settings in the one executable: carrying them is what
    // makes a program the packaged build there.
    context.packaged = PACKAGED_BUILD || (context.os == Os::windows && embedded_build_settings().has_value());
    // A packaged build keeps its resources beside the program; a run from source reads the project folder.
    context.resource_dir =
        context.packaged ? context.executable.parent_path() : std::filesystem::path(SOURCE_ROOT);
    return context;
}

const RunContext& run_context() {
    auto& context = current();
    if (!context) context = context_from_process(0, nullptr);
    return *context;
}

void set_run_context(RunContext context) { current() = std::move(context); }

}  // namespace pellwick::platform
