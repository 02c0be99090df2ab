#pragma once
// A GUI thread of the tests' own: a thread that runs posted work in order until it is ended, and a window
// host whose windows record what is done to them. Enough for the window's core to run as it does over an
// engine.
#include <condition_variable>
#include <deque>
#include <functional>
#include <future>
#include <mutex>
#include <thread>

#include "pellwick/platform/gui_thread.h"
#include "pellwick/platform/window_host.h"
#include "tests/support/bridge_doubles.h"

namespace pellwick::test {

class FakeGui : public platform::GuiThread {
public:
    FakeGui() : thread_([this] { loop(); }) {}
    ~FakeGui() override {
        end();
        thread_.join();
    }

    bool post(std::function<void()> work) override {
        std::lock_guard lock(mutex_);
        if (ended_) return false;
        queue_.push_back(std::move(work));
        wake_.notify_one();
        return true;
    }
    bool is_current() const override { return std::this_thread::get_id() == thread_.get_id(); }
    bool ended() const override {
        std::lock_guard lock(mutex_);
        return ended_;
    }
    // The loop ends: work still queued is dropped unrun, as a GUI loop that has returned never runs it.
    void end() {
        std::lock_guard lock(mutex_);
        ended_ = true;
        wake_.notify_one();
    }
    // Waits until everything posted so far has run.
    void drain() {
        std::promise<void> done;
        if (post([&] { done.set_value(); })) done.get_future().wait();
    }

private:
    void loop() {
        std::unique_lock lock(mutex_);
        for (;;) {
            wake_.wait(lock, [this] { return ended_ || !queue_.empty(); });
            if (ended_) {
                // Kept, not destroyed: an ended loop never releases what it holds on this thread.
                abandoned_.insert(abandoned_.end(), std::make_move_iterator(queue_.begin()),
                                  std::make_move_iterator(queue_.end()));
                queue_.clear();
                return;
            }
            auto work = std::move(queue_.front());
            queue_.pop_front();
            lock.unlock();
            work();
            work = nullptr;  // released on this thread, as a GUI loop does
            lock.lock();
        }
    }

    mutable std::mutex mutex_;
    std::condition_variable wake_;
    std::deque<std::function<void()>> queue_;
    std::deque<std::function<void()>> abandoned_;
    bool ended_ = false;
    std::thread thread_;
};

// A host whose windows record what is asked of them.
class FakeHost : public platform::WindowHost {
public:
    explicit FakeHost(std::shared_ptr<FakeGui> gui) : gui_(std::move(gui)) {}
    std::shared_ptr<platform::Window> create_window(const platform::WindowOptions& options) override {
        created = options;
        window = std::make_shared<RecordingWindow>();
        return window;
    }
    void run(const platform::LoopOptions&) override {}
    std::shared_ptr<platform::GuiThread> gui() override { return gui_; }

    platform::WindowOptions created;
    std::shared_ptr<RecordingWindow> window;

private:
    std::shared_ptr<FakeGui> gui_;
};

}  // namespace pellwick::test
