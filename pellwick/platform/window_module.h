#pragma once
// The seam between the program and the window host module (GTK and WebKit), which the program loads only
// once it holds the instance lock: a later start that just hands over to the running copy then never
// loads the heavy GUI libraries.
#include <string>

#include "pellwick/platform/window_host.h"

namespace pellwick::platform {

// What the module is told by the program.
struct WindowModuleServices {
    const char* window_class = nullptr;
    const char* app_name = nullptr;
};

// The module's one exported function: the host, or null with the reason in why_not.
using WindowModuleEntry = WindowHost* (*)(const WindowModuleServices& services, std::string& why_not);
inline constexpr const char* WINDOW_MODULE_ENTRY = "pellwick_bring_up_window_host";
// The module's file, found next to the program.
inline constexpr const char* WINDOW_MODULE_FILE = "velmora-tallyfold-window.so";

// Whether the folder of device nodes holds a GPU render node this process may open. Without one the web
// engine would rasterise in software.
bool has_gpu_render_node(const std::string& device_folder = "/dev/dri");

}  // namespace pellwick::platform
