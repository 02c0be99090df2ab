// A small program around the window host and the window's core for its end-to-end tests: one window,
// test bridge operations, and a line on standard output for each event the tests watch.
//   window_host_probe --url U | --html H  [--server ORIGIN] [--storage DIR] [--private]
//                     [--user-agent UA] [--title T] [--control FILE]
// --server names the origin whose pages may call the bridge and whose failed loads show the fallback page.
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

#include "pellwick/platform/process.h"
#include "pellwick/platform/window_core.h"

namespace {

using pellwick::platform::BridgeOperation;
using pellwick::platform::Window;
using nlohmann::json;

void say(const std::string& line) {
    std::cout << line << std::endl;  // flushed: the test reads it while the program runs
}

class TestOperations {
public:
    std::shared_ptr<Window> window;

    std::vector<BridgeOperation> table() {
        return {{"echo", [](const json& args) { return noted("echo", args); }},
                {"fail",
                 [](const json& args) -> json {
                     noted("fail", args);
                     throw std::runtime_error("broken on purpose");
                 }},
                {"gather", [this](const json& args) { return gather(noted("gather", args)); }},
                {"navigate", [this](const json& args) {
                     // A window operation from a worker thread.
                     window->load_url(noted("navigate", args).at(0).get<std::string>());
                     return json(true);
                 }}};
    }

private:
    static json noted(const std::string& operation, const json& args) {
        say("call " + operation + " " + args.dump());
        return args;
    }
    // Answers only once three calls are in at the same time (or after a long wait).
    json gather(const json&) {
        std::unique_lock lock(mutex_);
        const int arrived = ++gathered_;
        gathered_changed_.notify_all();
        gathered_changed_.wait_for(lock, std::chrono::seconds(20), [&] { return gathered_ >= 3; });
        return {{"arrived", arrived}, {"together", gathered_}};
    }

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
    std::string server;
    std::string control;
    for (int i = 1; i < argc; ++i) {
        const std::string arg = argv[i];
        auto value = [&] { return std::string(i + 1 < argc ? argv[++i] : ""); };
        if (arg == "--url")
            window_options.url = value();
        else if (arg == "--html")
            window_options.html = value();
        else if (arg == "--server")
            server = value();
        else if (arg == "--storage")
            loop_options.storage_path = value();
        else if (arg == "--private")
            loop_options.private_mode = true;
        else if (arg == "--user-agent")
            loop_options.user_agent = value();
        else if (arg == "--title")
            window_options.title = value();
        else if (arg == "--control")
            control = value();
    }

    std::string why_not;
    auto host = pellwick::platform::bring_up_window_host(why_not);
    if (!host) {
        std::cerr << "no window host: " << why_not << std::endl;
        return 3;
    }
    TestOperations operations;
    pellwick::platform::WindowCoreOptions rules;
    rules.operations = operations.table();
    rules.server_origin = [server] { return server; };
    rules.open_in_browser = [](const std::string& url) { pellwick::platform::open_in_browser(url); };
    rules.offline_page = [] {
        say("offline-page");
        return std::string("<title>fallback</title><h1>Fallback</h1>");
    };
    auto core = std::make_shared<pellwick::platform::WindowCore>(std::move(rules), host->gui());
    operations.window = core->open(*host, window_options);
    if (!control.empty()) std::thread(follow_commands, control, operations.window).detach();
    host->gui()->post([] { say("loop-running"); });
    host->run(loop_options);
    say("loop-ended");
    try {
        operations.window->show();
    } catch (const std::exception& error) {
        say(std::string("after the loop: ") + error.what());
    }
    std::fflush(nullptr);
    std::_Exit(0);
}
