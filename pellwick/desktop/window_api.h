#pragma once
// The bridge object: the operations the pages in the main window may call.
#include <chrono>
#include <filesystem>
#include <memory>
#include <atomic>
#include <mutex>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

#include "pellwick/platform/page_bridge.h"
#include "pellwick/platform/window_host.h"

namespace pellwick::desktop {

// What the bridge needs of the system; tests put doubles in its place.
class BridgeSystem {
public:
    virtual ~BridgeSystem() = default;
    // Opens the link in the user's default browser; answers whether a browser took it.
    virtual bool open_in_browser(const std::string& url) = 0;
    // Starts the program with the arguments as an independent process. Throws when it can't.
    virtual void launch(const std::filesystem::path& program, const std::vector<std::string>& args) = 0;
    // Why a downloaded update must not be started, or nothing when it may.
    virtual std::optional<std::string> refuse_update(const std::filesystem::path& update) = 0;
    // Ends the process with exit code 0 after the delay, whatever else runs.
    virtual void exit_later(std::chrono::milliseconds delay) = 0;
    virtual std::filesystem::path temp_dir() = 0;
};

// The system as it is.
std::unique_ptr<BridgeSystem> real_bridge_system();

inline constexpr std::string_view UPDATE_FILE_NAME = "VelmoraTallyfold-update.exe";
inline constexpr std::size_t UPDATE_CHUNK_BYTES = 1048576;

class WindowApi {
public:
    // `server` is the address whose pages may call the bridge; `connect` moves it.
    explicit WindowApi(std::string server, std::unique_ptr<BridgeSystem> system = real_bridge_system());

    // Set once, before anything (the relay, the GUI loop) may call `focus`.
    void set_window(std::shared_ptr<platform::Window> window);

    bool focus();
    // What focus does for a later start of the program: answers once the window is in front and ends the
    // moment on top by itself, so the later start need not wait for it.
    bool bring_forward();
    nlohmann::json open_external(const nlohmann::json& link);
    nlohmann::json app_info();
    nlohmann::json install_update();
    nlohmann::json connect(const nlohmann::json& address);

    // The operations pages may call, in their order of declaration.
    std::vector<platform::BridgeOperation> bridge_operations();
    // The server the window shows, whose pages may call the bridge.
    std::string shown_server() const;

private:
    // Restores and shows the window and puts it on top; false when the window is missing or failed.
    bool raise();
    std::shared_ptr<platform::Window> window() const;

    std::unique_ptr<BridgeSystem> system_;
    mutable std::mutex mutex_;
    std::shared_ptr<platform::Window> window_;
    std::string server_;
    std::atomic<bool> updating_{false};  // one update at a time
};

}  // namespace pellwick::desktop
