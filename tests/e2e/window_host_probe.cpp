// A small program around the window host for its end-to-end tests: one window, a test bridge object,
// and a line on standard output for each event the tests watch.
//   window_host_probe --url U | --html H  [--accept ORIGIN]... [--storage DIR] [--private]
//                     [--user-agent UA] [--title T] [--fallback] [--control FILE]
// With --control, a thread of its own reads commands from the file, a line at a time, and runs them on the
// window from that thread: "raise" (restore, show, keep above), "lower" (keep above off), "destroy".
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <mutex>
#include <stdexcept>
#include <string>
#include <thread>
#include <vector>

#include "pellwick/platform/window_host.h"

namespace {

using pellwick::platform::BridgeObject;
using pellwick::platform::Window;

void say(const std::string& line) {
    std::cout << line << std::endl;  // flushed: the test reads it while the program runs
}

class TestBridge : public BridgeObject {
public:
    explicit TestBridge(std::vector<std::string> accepted) : accepted_(std::move(accepted)) {}
    std::shared_ptr<Window> window;

    std::vector<std::string> operations() const override { return {"echo", "fail", "gather", "navigate"}; }

    bool accepts_caller(std::string_view origin) const override {
        for (const auto& accepted : accepted_)
            if (origin == accepted) return true;
        return false;
    }

    nlohmann::json call(std::string_view operation, const nlohmann::json& args) override {
        say("call " + std::string(operation) + " " + args.dump());
        if (operation == "echo") return args;
        if (operation == "fail") throw std::runtime_error("broken on purpose");
        if (operation == "navigate") {
            // A window operation from a worker thread.
            window->load_url(args.at(0).get<std::string>());
            return true;
        }
        // "gather": answers only once three calls are in at the same time (or after a long wait).
        std::unique_lock lock(mutex_);
        const int arrived = ++gathered_;
        gathered_changed_.notify_all();
        gathered_changed_.wait_for(lock, std::chrono::seconds(20), [&] { return gathered_ >= 3; });
        return {{"arrived", arrived}, {"together", gathered_}};
    }

private:
    std::vector<std::string> accepted_;
    std::mutex mutex_;
    std::condition_variable gathered_changed_;
    int gathered_ = 0;
};

// Follows the control file from another thread, as the relay reaches the window.
void follow_commands(std::string file, std::shared_ptr<Window> window) {
    std::size_t done = 0;
    for (;;) {
        std::ifstream in(file);
        std::vector<std::string> lines;
        for (std::string line; std::getline(in, line);) lines.push_back(line);
        for (; done < lines.size(); ++done) {
            const auto& command = lines[done];
            try {
                if (command == "raise") {
                    window->restore();
                    window->show();
                    window->set_always_on_top(true);
                } else if (command == "lower") {
                    window->set_always_on_top(false);
                } else if (command == "destroy") {
                    window->destroy();
                }
                say("done " + command);
            } catch (const std::exception& error) {
                say("failed " + command + ": " + error.what());
            }
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
}

}  // namespace

int main(int argc, char** argv) {
    pellwick::platform::WindowOptions window_options;
    window_options.title = "Host Probe";
    window_options.width = 1000;
    window_options.height = 700;
    window_options.min_width = 800;
    window_options.min_height = 600;
    pellwick::platform::LoopOptions loop_options;
    std::vector<std::string> accepted;
    bool fallback = false;
    std::string control;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        auto value = [&] { return std::string(i + 1 < argc ? argv[++i] : ""); };
        if (arg == "--url")
            window_options.url = value();
        else if (arg == "--html")
            window_options.html = value();
        else if (arg == "--accept")
            accepted.push_back(value());
        else if (arg == "--storage")
            loop_options.storage_path = value();
        else if (arg == "--private")
            loop_options.private_mode = true;
        else if (arg == "--user-agent")
            loop_options.user_agent = value();
        else if (arg == "--title")
            window_options.title = value();
        else if (arg == "--fallback")
            fallback = true;
        else if (arg == "--control")
            control = value();
    }

    std::string why_not;
    auto host = pellwick::platform::bring_up_window_host(why_not);
    if (!host) {
        std::cerr << "no window host: " << why_not << std::endl;
        return 3;
    }
    TestBridge bridge(accepted);
    window_options.bridge = &bridge;
    if (fallback) {
        window_options.on_load_failed = [&bridge](const std::string& uri) {
            say("load-failed " + uri);
            bridge.window->load_html("<title>fallback</title><h1>Fallback for " + uri + "</h1>");
        };
    }
    bridge.window = host->create_window(window_options);
    if (!control.empty()) std::thread(follow_commands, control, bridge.window).detach();
    host->post([] { say("loop-running"); });
    host->run(loop_options);
    say("loop-ended");
    try {
        bridge.window->show();
    } catch (const std::exception& error) {
        say(std::string("after the loop: ") + error.what());
    }
    std::fflush(nullptr);
    std::_Exit(0);
}
