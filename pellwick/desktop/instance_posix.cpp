// The guard on every platform but Windows: an advisory lock on the data folder's lock file, and the
// activation socket that the holder listens on.
#ifndef _WIN32
#include <fcntl.h>
#include <sys/file.h>

#include <iostream>

#include "pellwick/desktop/activation_socket.h"
#include "pellwick/desktop/app.h"
#include "pellwick/desktop/instance.h"
#include "pellwick/platform/process.h"
#include "pellwick/platform/run_context.h"
#include "pellwick/platform/unique_fd.h"

namespace pellwick::desktop {
namespace {

class FileLock : public InstanceLock {
  public:
    FileLock(platform::UniqueFd file, std::unique_ptr<ActivationListener> listener)
        : file_(std::move(file)), listener_(std::move(listener)) {}
    ~FileLock() override {
        // Stop answering before the lock goes, so nobody is told "shown" by a copy that let go.
        listener_.reset();
    }

    void on_activate(ActivateHandler bring_forward) override {
        if (listener_) listener_->set_handler(std::move(bring_forward));
    }

  private:
    platform::UniqueFd file_;
    std::unique_ptr<ActivationListener> listener_;
};

}  // namespace

namespace detail {

std::unique_ptr<InstanceLock> single_instance_in(const std::filesystem::path& data_folder) {
    // Without a data folder there is nothing to lock: the start runs unguarded rather than not at all.
    if (data_folder.empty()) return unguarded_lock();
    const auto path = data_folder / LOCK_FILE_NAME;
    // Close-on-exec: a program started from the window (a browser) must not inherit, and so keep, the lock.
    platform::UniqueFd file(::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600));
    if (!file) return unguarded_lock();
    if (::flock(file.get(), LOCK_EX | LOCK_NB) != 0) return nullptr;
    return std::make_unique<FileLock>(std::move(file), ActivationListener::open(data_folder));
}

bool show_running_window_in(const std::filesystem::path& data_folder, std::chrono::milliseconds answer_time) {
    if (data_folder.empty()) return false;
    return ask_to_activate(data_folder, own_activation_token(), answer_time);
}

}  // namespace detail

void message(std::string_view text) {
    if (platform::run_context().os == platform::Os::mac) {
        // Waits until the user has dismissed the dialog; what osascript answers is of no concern.
        platform::run_and_wait("osascript", {"-e", detail::dialog_script(text)});
        return;
    }
    std::cerr << "[" << APP_NAME << "] " << text << "\n" << std::flush;
}

}  // namespace pellwick::desktop
#endif
