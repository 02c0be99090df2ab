#pragma once
// One copy at a time: the instance lock, and bringing a running copy's window forward.
#include <chrono>
#include <functional>
#include <memory>
#include <string_view>

namespace pellwick::desktop {

// Held for the life of the process; closing it releases the lock.
class InstanceLock {
public:
    virtual ~InstanceLock() = default;
    // What a later start's request to bring the window forward runs; answers whether it did.
    virtual void on_activate(std::function<bool()> bring_forward) = 0;
};

// The instance lock, or null when another copy holds it.
std::unique_ptr<InstanceLock> single_instance();
// True when it brought another copy's window to the front.
bool show_running_window();
// The lock, or null once the other copy is in front or the user has been told that it is still closing.
std::unique_ptr<InstanceLock> acquire_instance(std::chrono::milliseconds wait = std::chrono::seconds(15));
// Shows the text to the user.
void message(std::string_view text);

}  // namespace pellwick::desktop
