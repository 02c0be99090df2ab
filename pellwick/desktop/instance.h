#pragma once
// One copy at a time: the instance lock, and bringing a running copy's window forward.
#include <chrono>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

namespace pellwick::desktop {

inline constexpr std::chrono::milliseconds INSTANCE_WAIT{15000};
inline constexpr std::chrono::milliseconds INSTANCE_RETRY_PAUSE{500};
inline constexpr std::string_view LOCK_FILE_NAME = ".instance.lock";
// How long a later start waits for the running copy to say that it brought its window forward (that waits
// for its GUI loop); within the guard's wait, never longer than what is left of it.
inline constexpr std::chrono::milliseconds ACTIVATION_ANSWER_TIME{5000};

// Brings the window forward for a later start; answers whether it did. The token is the later start's
// desktop activation token (XDG_ACTIVATION_TOKEN or DESKTOP_STARTUP_ID), empty when it had none.
using ActivateHandler = std::function<bool(const std::string& activation_token)>;

// Held for the life of the process; closing it releases the lock.
class InstanceLock {
  public:
    virtual ~InstanceLock() = default;
    // What a later start's request to bring the window forward runs. Until it is set, such requests are
    // answered "not shown", so the later start waits as it would for a copy that is still starting.
    virtual void on_activate(ActivateHandler bring_forward) = 0;
};

// The instance lock, or null when another copy holds it.
std::unique_ptr<InstanceLock> single_instance();
// The lock, or null once the other copy is in front or the user has been told that it is still closing.
std::unique_ptr<InstanceLock> acquire_instance(std::chrono::milliseconds wait = INSTANCE_WAIT);
// Shows the text to the user.
void message(std::string_view text);

namespace detail {
// The same, for the data folder given (Windows ignores it: its lock is a named mutex).
std::unique_ptr<InstanceLock> single_instance_in(const std::filesystem::path& data_folder);
bool show_running_window_in(const std::filesystem::path& data_folder,
                            std::chrono::milliseconds answer_time = ACTIVATION_ANSWER_TIME);
std::unique_ptr<InstanceLock> acquire_instance_in(const std::filesystem::path& data_folder,
                                                  std::chrono::milliseconds wait);
// A lock that guards nothing: where the lock can't be made at all, the start runs unguarded.
std::unique_ptr<InstanceLock> unguarded_lock();
// The text as a JSON string literal with every character beyond ASCII as a \u escape.
std::string json_string_literal(std::string_view text);
// The AppleScript that shows the text in a dialog with the program's name as its title.
std::string dialog_script(std::string_view text);
}  // namespace detail

}  // namespace pellwick::desktop
