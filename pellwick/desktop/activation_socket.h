#pragma once
// The local socket through which a later start asks the copy that holds the instance lock to bring its
// window forward (POSIX). Only processes of the same user are heard.
#include <atomic>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>

#include "pellwick/desktop/instance.h"
#include "pellwick/platform/unique_fd.h"

namespace pellwick::desktop {

// Bounds on one request: its size, and how long the holder waits for it.
inline constexpr std::size_t ACTIVATION_REQUEST_MAX = 1024;
inline constexpr std::chrono::milliseconds ACTIVATION_READ_TIME{2000};

// Listens while it lives; the lock holder keeps one. Requests are handled one at a time on its thread.
class ActivationListener {
  public:
    // Null when the socket can't be made (another listener for the folder, say): later starts then
    // simply wait as for a copy that does not answer.
    static std::unique_ptr<ActivationListener> open(const std::filesystem::path& data_folder);
    ~ActivationListener();
    ActivationListener(const ActivationListener&) = delete;
    ActivationListener& operator=(const ActivationListener&) = delete;

    void set_handler(ActivateHandler handler);

  private:
    ActivationListener(platform::UniqueFd socket, std::filesystem::path socket_file);
    void serve();
    void answer(int connection);

    platform::UniqueFd socket_;
    platform::UniqueFd wake_read_, wake_write_;
    std::filesystem::path socket_file_;  // macOS: removed with the listener
    std::mutex handler_mutex_;
    ActivateHandler handler_;
    std::thread thread_;
};

// Asks the holder for the folder to bring its window forward; true when it says it did within
// `answer_time` (connecting included).
bool ask_to_activate(const std::filesystem::path& data_folder, const std::string& activation_token,
                     std::chrono::milliseconds answer_time = ACTIVATION_ANSWER_TIME);

// This start's activation token from its environment, or empty text.
std::string own_activation_token();

namespace detail {
// A connection to the holder's socket, checked to belong to this user; an empty descriptor when there is
// none.
platform::UniqueFd connect_to_holder(const std::filesystem::path& data_folder,
                                     std::chrono::milliseconds connect_time = ACTIVATION_ANSWER_TIME);
// Only printable ASCII without blanks, at most a few hundred characters; anything else is dropped.
std::string clean_token(std::string_view token);
}  // namespace detail

}  // namespace pellwick::desktop
