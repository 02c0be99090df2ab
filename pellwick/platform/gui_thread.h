#pragma once
// The one way other threads reach the window: work handed to the GUI thread. Every backend supplies it
// (an idle source on GTK, a posted message on Win32, the main queue on Cocoa).
#include <chrono>
#include <functional>
#include <future>
#include <memory>
#include <stdexcept>
#include <type_traits>

namespace pellwick::platform {

class GuiThread {
public:
    virtual ~GuiThread() = default;
    // Queues the work for the GUI thread, to run once the loop runs. False when the loop has ended: the work
    // is then dropped on the calling thread.
    virtual bool post(std::function<void()> work) = 0;
    virtual bool is_current() const = 0;
    virtual bool ended() const = 0;
};

// Thrown by run_on_gui when the GUI loop has ended, so the work can never run.
class GuiLoopEnded : public std::runtime_error {
public:
    GuiLoopEnded() : std::runtime_error("the window's loop has ended") {}
};

// Runs `work` on the GUI thread and answers what it answers, throwing what it throws: inline when the
// caller is the GUI thread, otherwise posted and waited for. Fails at once when the loop has ended, also
// while waiting, so no caller hangs on a loop that will never run its work.
template <typename Work>
auto run_on_gui(GuiThread& gui, Work&& work) -> std::invoke_result_t<Work&> {
    using Result = std::invoke_result_t<Work&>;
    if (gui.is_current()) return work();
    if (gui.ended()) throw GuiLoopEnded();

    auto done = std::make_shared<std::promise<Result>>();
    auto result = done->get_future();
    const bool queued = gui.post([done, work = std::forward<Work>(work)]() mutable {
        try {
            if constexpr (std::is_void_v<Result>) {
                work();
                done->set_value();
            } else {
                done->set_value(work());
            }
        } catch (...) {
            done->set_exception(std::current_exception());
        }
    });
    if (!queued) throw GuiLoopEnded();
    // Work queued just before the loop ended is never run: look again now and then.
    while (result.wait_for(std::chrono::milliseconds(100)) != std::future_status::ready)
        if (gui.ended()) throw GuiLoopEnded();
    return result.get();
}

}  // namespace pellwick::platform
