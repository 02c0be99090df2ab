#include <cstdlib>
#include <thread>

#include "pellwick/desktop/window_api.h"
#include "pellwick/platform/process.h"
#include "pellwick/platform/run_context.h"

#ifdef _WIN32
#include "pellwick/desktop_install/launch.h"
#include "pellwick/desktop_install/update_signature.h"
#endif

namespace pellwick::desktop {
namespace {

class RealBridgeSystem : public BridgeSystem {
public:
    bool open_in_browser(const std::string& url) override { return platform::open_in_browser(url); }

    void launch(const std::filesystem::path& program, const std::vector<std::string>& args) override {
#ifdef _WIN32
        desktop_install::launch(program, args);
#else
        platform::start_detached(program, args, program.parent_path(), platform::clean_launch_environment());
#endif
    }

    std::optional<std::string> refuse_update([[maybe_unused]] const std::filesystem::path& update) override {
#ifdef _WIN32
        // A signed program starts only an update that Windows trusts and that comes from its own publisher.
        auto problem = desktop_install::update_signature_problem(update, platform::run_context().executable);
        if (!problem.empty()) return problem;
#endif
        return std::nullopt;
    }

    void exit_later(std::chrono::milliseconds delay) override {
        std::thread([delay] {
            std::this_thread::sleep_for(delay);
            std::_Exit(0);
        }).detach();
    }

    std::filesystem::path temp_dir() override { return std::filesystem::temp_directory_path(); }
};

}  // namespace

std::unique_ptr<BridgeSystem> real_bridge_system() { return std::make_unique<RealBridgeSystem>(); }

}  // namespace pellwick::desktop
