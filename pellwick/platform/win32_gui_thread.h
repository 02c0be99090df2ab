#pragma once
// The Windows GUI thread's door for other threads: work posted from anywhere runs on the thread that runs the
// message loop, carried by a message posted to a message-only window of that thread.
#include <windows.h>

#include <deque>
#include <functional>
#include <mutex>

#include "pellwick/platform/gui_thread.h"
#include "pellwick/platform/unique_handle.h"

namespace pellwick::platform::win32 {

class Win32GuiThread : public platform::GuiThread {
  public:
    // Made on the thread that will run the loop: that thread becomes the GUI thread.
    Win32GuiThread();
    ~Win32GuiThread() override;
    Win32GuiThread(const Win32GuiThread&) = delete;
    Win32GuiThread& operator=(const Win32GuiThread&) = delete;

    // Queues the work for the GUI thread; false once the loop has ended (the work is dropped).
    bool post(std::function<void()> work) override;
    bool is_current() const override;
    bool ended() const override;
    // The loop has returned: later posts answer false, and work still queued is dropped without running,
    // which releases whoever waits for it.
    void end();

  private:
    static LRESULT CALLBACK procedure(HWND window, UINT message, WPARAM wparam, LPARAM lparam);
    void run_queued();

    DWORD thread_id_;
    platform::unique_handle<HWND__, DestroyWindow> window_;
    mutable std::mutex mutex_;
    std::deque<std::function<void()>> queue_;
    bool ended_ = false;
};

}  // namespace pellwick::platform::win32
