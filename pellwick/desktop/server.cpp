// Placeholder.
#include "pellwick/desktop/server.h"
#include "pellwick/desktop/app.h"
namespace pellwick::desktop {
std::filesystem::path data_dir() { return {}; }
std::filesystem::path bundle_root() { return {}; }
std::string bundled(std::string_view) { return {}; }
std::string bundled_server() { return {}; }
std::string clean_url(std::string_view) { return {}; }
std::string clean_url(const std::optional<std::string>&) { return {}; }
std::filesystem::path saved_server_file() { return {}; }
std::string server_url() { return std::string(DEFAULT_SERVER); }
std::string target() { return "windows"; }
std::optional<nlohmann::json> health(const std::string&, std::chrono::milliseconds) { return {}; }
}  // namespace pellwick::desktop
