/*
 * Carries out the bridge's requests on the real system. It opens addresses in the browser and
 * starts programs detached, in their own folder and with the current environment. It never refuses
 * an update, uses the system's temporary folder, and ends the process after a delay from a
 * detached thread; real_bridge_system makes a new one on each call.
 */
#include <cstdlib>
#include <thread>

#include "pellwick/desktop/window_api.h"
#include "pellwick/platform/process.h"

namespace pellwick::desktop {
namespace {

class RealBridgeSystem : public BridgeSystem {
public:
    bool open_in_browser(const std::string& url) override { return platform::open_in_browser(url); }

    void launch(const std::filesystem::path& program, const std::vector<std::string>& args) override {
        platform::start_detached(program, args, program.parent_path(), platform::current_environment());
    }

    std::optional<std::string> refuse_update(const std::filesystem::path&) override { return std::nullopt; }

    void exit_later(std::chrono::milliseconds delay) override {
        std::thread([delay] {
            std::this_thread::sleep_for(delay);
            // std::_Exit ends the process at once with status 0, running no destructors and no
            // atexit handlers.
            std::_Exit(0);
        }).detach();
    }

    std::filesystem::path temp_dir() override { return std::filesystem::temp_directory_path(); }
};

}  // namespace

std::unique_ptr<BridgeSystem> real_bridge_system() { return std::make_unique<RealBridgeSystem>(); }

}  // namespace pellwick::desktop
