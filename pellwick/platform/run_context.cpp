#include "pellwick/platform/run_context.h"

#include <algorithm>
#include <optional>
#include <system_error>

#include "pellwick/build_info.h"
#include "pellwick/platform/build_settings.h"

#ifdef _WIN32
#include <windows.h>
#endif
#ifdef __APPLE__
#include <mach-o/dyld.h>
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
#elif defined(__APPLE__)
    // The path the program was started by, which may pass through links: running_bundle and the resource
    // folder resolve them. argv[0] is no help here: the launcher may hand over any text.
    uint32_t size = 0;
    _NSGetExecutablePath(nullptr, &size);  // asks for the size the path needs
    std::string buffer(size, '\0');
    if (size > 0 && _NSGetExecutablePath(buffer.data(), &size) == 0) {
        buffer.resize(std::char_traits<char>::length(buffer.c_str()));
        auto absolute = std::filesystem::absolute(buffer, error);
        if (!error) return absolute.lexically_normal();
    }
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
    // A packaged build keeps its resources where its package puts them, an installed Linux program below its
    // prefix; a run from source reads the project folder.
    if (context.packaged)
        context.resource_dir = detail::packaged_resource_dir(context.os, context.executable);
    else if (auto prefix = install_prefix(context.executable); !prefix.empty())
        context.resource_dir = prefix / INSTALLED_RESOURCE_DIR;
    else
        context.resource_dir = SOURCE_ROOT;
    return context;
}

std::filesystem::path install_prefix(const std::filesystem::path& executable) {
    const auto bin = executable.parent_path();
    if (bin.filename() != "bin") return {};
    std::error_code error;
    if (!std::filesystem::is_directory(bin.parent_path() / INSTALLED_RESOURCE_DIR, error)) return {};
    return bin.parent_path();
}

namespace detail {

std::filesystem::path packaged_resource_dir(Os os, const std::filesystem::path& executable) {
    if (os != Os::mac) return executable.parent_path();
    // Where the file really lies: a link to the executable (from a command-line folder, say) must not
    // move the bundle.
    std::error_code error;
    auto real = std::filesystem::weakly_canonical(executable, error);
    if (error) real = executable;
    return real.parent_path().parent_path() / "Resources";
}

}  // namespace detail

const RunContext& run_context() {
    auto& context = current();
    if (!context) context = context_from_process(0, nullptr);
    return *context;
}

void set_run_context(RunContext context) { current() = std::move(context); }

}  // namespace pellwick::platform
