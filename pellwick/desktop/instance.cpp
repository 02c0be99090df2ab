// What the guard does the same on every platform: the wait for a copy that is still starting or closing.
#include "pellwick/desktop/instance.h"

#include <algorithm>
#include <nlohmann/json.hpp>
#include <thread>

#include "pellwick/desktop/app.h"
#include "pellwick/desktop/server.h"

namespace pellwick::desktop {
namespace {

class NoLock : public InstanceLock {
  public:
    void on_activate(ActivateHandler) override {}
};

// The data folder, or an empty path when it can't be made (the lock then can't be taken either).
std::filesystem::path guard_folder() {
    try {
        return data_dir();
    } catch (...) {
        return {};
    }
}

}  // namespace

std::unique_ptr<InstanceLock> single_instance() { return detail::single_instance_in(guard_folder()); }

std::unique_ptr<InstanceLock> acquire_instance(std::chrono::milliseconds wait) {
    return detail::acquire_instance_in(guard_folder(), wait);
}

namespace detail {

std::unique_ptr<InstanceLock> acquire_instance_in(const std::filesystem::path& data_folder,
                                                  std::chrono::milliseconds wait) {
    using Clock = std::chrono::steady_clock;
    const auto deadline = Clock::now() + wait;
    for (;;) {
        if (auto lock = single_instance_in(data_folder)) return lock;
        // A try takes no longer than what is left of the wait, so the whole wait keeps its length.
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (show_running_window_in(data_folder, std::clamp(left, std::chrono::milliseconds(1),
                                                           ACTIVATION_ANSWER_TIME)))
            return nullptr;
        if (Clock::now() >= deadline) {
            message(std::string(APP_NAME) + " is still closing. Please try again in a moment.");
            return nullptr;
        }
        std::this_thread::sleep_for(INSTANCE_RETRY_PAUSE);
    }
}

std::unique_ptr<InstanceLock> unguarded_lock() { return std::make_unique<NoLock>(); }

std::string json_string_literal(std::string_view text) {
    return nlohmann::json(std::string(text)).dump(-1, ' ', true, nlohmann::json::error_handler_t::replace);
}

std::string dialog_script(std::string_view text) {
    return "display dialog " + json_string_literal(text) + " with title " + json_string_literal(APP_NAME) +
           " buttons {\"OK\"} default button 1";
}

}  // namespace detail
}  // namespace pellwick::desktop
