// A start in miniature for the guard's tests, run as a real process:
//   instance_probe FOLDER hold            take the lock and bring "the window" forward when asked
//   instance_probe FOLDER hold-starting   take the lock but never answer, like a copy still starting
//   instance_probe FOLDER hold-stalled    take the lock; a request to come forward is answered "not shown"
//                                         only after longer than a later start waits for an answer
//   instance_probe FOLDER acquire MS      acquire with a wait of MS milliseconds
//   instance_probe FOLDER ask [UID]       ask the running copy to come forward (as user UID)
// It says "locked", "busy", "ended", "shown" or "not shown" on standard output, "activated TOKEN" whenever
// it was brought forward, and holds a lock until its standard input closes.
#include <unistd.h>

#include <cstdio>
#include <iostream>
#include <mutex>
#include <string>
#include <thread>

#include "pellwick/desktop/instance.h"

using namespace pellwick::desktop;

namespace {

std::mutex output_mutex;

void say(const std::string& line) {
    std::lock_guard guard(output_mutex);
    std::cout << line << std::endl;
}

enum class Answer { shown, none, late };

void hold_until_input_closes(std::unique_ptr<InstanceLock> lock, Answer answer) {
    if (answer == Answer::shown) {
        lock->on_activate([](const std::string& token) {
            say("activated " + token);
            return true;
        });
    } else if (answer == Answer::late) {
        lock->on_activate([](const std::string&) {
            std::this_thread::sleep_for(ACTIVATION_ANSWER_TIME + std::chrono::seconds(1));
            return false;
        });
    }
    say("locked");
    std::string ignored;
    while (std::getline(std::cin, ignored)) {
    }
}

}  // namespace

int main(int argc, char** argv) {
    if (argc < 3) return 2;
    const std::filesystem::path folder = argv[1];
    const std::string mode = argv[2];
    if (mode == "hold" || mode == "hold-starting" || mode == "hold-stalled") {
        auto lock = detail::single_instance_in(folder);
        if (!lock) {
            say("busy");
            return 0;
        }
        hold_until_input_closes(std::move(lock), mode == "hold"           ? Answer::shown
                                                 : mode == "hold-stalled" ? Answer::late
                                                                          : Answer::none);
    } else if (mode == "acquire" && argc > 3) {
        auto lock = detail::acquire_instance_in(folder, std::chrono::milliseconds(std::stoi(argv[3])));
        if (!lock) {
            say("ended");
            return 0;
        }
        hold_until_input_closes(std::move(lock), Answer::shown);
    } else if (mode == "ask") {
        if (argc > 3 && setuid(static_cast<uid_t>(std::stoi(argv[3]))) != 0) return 3;
        say(detail::show_running_window_in(folder) ? "shown" : "not shown");
    } else {
        return 2;
    }
    return 0;
}
