// Opening a link in the user's default browser through GIO's handler for the link's scheme.
#include <gio/gio.h>

#include "pellwick/platform/process.h"
#include "pellwick/platform/unique_handle.h"

namespace pellwick::platform {

bool open_in_browser(const std::string& url) {
    GError* raw_error = nullptr;
    const bool opened = g_app_info_launch_default_for_uri(url.c_str(), nullptr, &raw_error);
    unique_handle<GError, g_error_free> error(raw_error);
    return opened && !error;
}

}  // namespace pellwick::platform
