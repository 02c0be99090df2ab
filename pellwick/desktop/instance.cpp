// Placeholder until the guard lands: every start holds the lock.
#include "pellwick/desktop/instance.h"

#include <iostream>

#include "pellwick/desktop/app.h"

namespace pellwick::desktop {
namespace {
class NoLock : public InstanceLock {
public:
    void on_activate(std::function<bool()>) override {}
};
}  // namespace
std::unique_ptr<InstanceLock> single_instance() { return std::make_unique<NoLock>(); }
bool show_running_window() { return false; }
std::unique_ptr<InstanceLock> acquire_instance(std::chrono::milliseconds) { return single_instance(); }
void message(std::string_view text) { std::cerr << "[" << APP_NAME << "] " << text << "\n"; }
}  // namespace pellwick::desktop
