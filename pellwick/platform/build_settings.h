#pragma once
// The build settings (desktop.env's text) that the packaging embedded in the program itself.
// A packaged Windows build is one executable, copied alone into the install folder, so its settings
// travel inside it as a resource instead of in a file beside it.
#include <optional>
#include <string>

namespace pellwick::platform {

// desktop.env's text as embedded in the running program, or nothing (a run from source, other systems).
std::optional<std::string> embedded_build_settings();

}  // namespace pellwick::platform
