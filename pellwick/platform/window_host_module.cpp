// Brings up the window host by loading the GTK module after the instance lock is taken.
#include <dlfcn.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <system_error>

#include "pellwick/build_info.h"
#include "pellwick/platform/run_context.h"
#include "pellwick/platform/window_module.h"

namespace pellwick::platform {
namespace {

// Next to the program first, so a moved build folder still works; then where an installed program keeps it;
// else where this build put it.
std::filesystem::path module_path() {
    const auto& executable = run_context().executable;
    if (!executable.empty()) {
        std::error_code error;
        auto beside = executable.parent_path() / WINDOW_MODULE_FILE;
        if (std::filesystem::exists(beside, error)) return beside;
        if (auto prefix = install_prefix(executable); !prefix.empty())
            return prefix / INSTALLED_MODULE_DIR / WINDOW_MODULE_FILE;
    }
    return PELLWICK_WINDOW_MODULE;
}

// The engine's DMABUF renderer serves GPUs. Without a render node it draws with a software rasteriser into
// buffers that both processes map: the first frame comes later and the window costs about 80 MB more than
// with the engine's other renderer. The user's own setting of the variable always wins.
void choose_renderer() {
    if (std::getenv("WEBKIT_DISABLE_DMABUF_RENDERER")) return;
    if (!has_gpu_render_node()) ::setenv("WEBKIT_DISABLE_DMABUF_RENDERER", "1", 0);
}

}  // namespace

bool has_gpu_render_node(const std::string& device_folder) {
    std::error_code error;
    for (std::filesystem::directory_iterator entry(device_folder, error), end; !error && entry != end;
         entry.increment(error)) {
        const auto name = entry->path().filename().string();
        if (name.starts_with("renderD") && ::access(entry->path().c_str(), R_OK | W_OK) == 0) return true;
    }
    return false;
}

std::unique_ptr<WindowHost> bring_up_window_host(std::string& why_not, const HostNames& names) {
    choose_renderer();
    const auto path = module_path();
    // Never unloaded: the windows, and the threads GTK and WebKit start, run its code until the process ends.
    void* module = ::dlopen(path.c_str(), RTLD_NOW | RTLD_LOCAL);
    if (!module) {
        const char* reason = ::dlerror();
        why_not = "the window module can't be loaded (" + std::string(reason ? reason : path.string()) + ")";
        return nullptr;
    }
    auto entry = reinterpret_cast<WindowModuleEntry>(::dlsym(module, WINDOW_MODULE_ENTRY));
    if (!entry) {
        why_not = "the window module " + path.string() + " has no entry point";
        return nullptr;
    }
    const WindowModuleServices services{names.window_class.empty() ? nullptr : names.window_class.c_str(),
                                        names.app_name.empty() ? nullptr : names.app_name.c_str()};
    return std::unique_ptr<WindowHost>(entry(services, why_not));
}

}  // namespace pellwick::platform
