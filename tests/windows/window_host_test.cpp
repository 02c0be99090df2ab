// The Windows window host for real under Wine: Win32 windows, the message loop and calls from other threads,
// with a double of the web engine behind the SDK's interfaces (Wine has no WebView2 runtime).
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <future>
#include <stdexcept>
#include <thread>

#include "pellwick/desktop/app.h"
#include "pellwick/platform/window_host_win32.h"
#include "tests/windows/profile.h"
#include "tests/windows/webview2_double/engine_double.h"

namespace pellwick::platform::win32 {
namespace {

using namespace std::chrono_literals;

const std::wstring TITLE = L"Velmora Tallyfold";

// Sizes that fit Wine's display of 1024x768 pixels: Windows keeps a window within the screen.
constexpr int WIDTH = 900, HEIGHT = 650, MIN_WIDTH = 640, MIN_HEIGHT = 480;

WindowOptions main_window() {
    WindowOptions options;
    options.title = std::string(desktop::APP_NAME);
    options.url = "http://127.0.0.1:9/app";
    options.width = WIDTH;
    options.height = HEIGHT;
    options.min_width = MIN_WIDTH;
    options.min_height = MIN_HEIGHT;
    return options;
}

// The shown window of the app, found as another program finds it: by its title.
HWND shown_window() {
    HWND found = nullptr;
    test::eventually(
        [&] {
            found = FindWindowW(nullptr, TITLE.c_str());
            return found && IsWindowVisible(found);
        },
        10s);
    return found;
}

// The outer size a client area of this size (in pixels at 96 DPI) has in the window.
SIZE outer(HWND window, int width, int height) {
    const UINT dpi = GetDpiForWindow(window);
    RECT rect{0, 0, MulDiv(width, static_cast<int>(dpi), 96), MulDiv(height, static_cast<int>(dpi), 96)};
    AdjustWindowRectExForDpi(&rect, static_cast<DWORD>(GetWindowLongW(window, GWL_STYLE)), FALSE,
                             static_cast<DWORD>(GetWindowLongW(window, GWL_EXSTYLE)), dpi);
    return {rect.right - rect.left, rect.bottom - rect.top};
}

class WindowHostTest : public ::testing::Test {
  protected:
    std::shared_ptr<test::EngineDouble> engine = std::make_shared<test::EngineDouble>();
    std::unique_ptr<WindowHost> host = make_window_host(engine);
    LoopOptions loop{{}, false, "C:\\data\\webview", "TestAgent/1"};

    // Runs the loop here while `drive` runs on a thread of its own, which is to end the loop; should it not,
    // the test fails and the loop is made to quit.
    void run_while(const std::function<void()>& drive) {
        std::atomic<bool> loop_ended = false;
        const DWORD gui_thread = GetCurrentThreadId();
        std::thread driver([&] {
            drive();
            if (!test::eventually([&] { return loop_ended.load(); }, 10s)) {
                ADD_FAILURE() << "the loop went on";
                PostThreadMessageW(gui_thread, WM_QUIT, 0, 0);
            }
        });
        host->run(loop);
        loop_ended = true;
        driver.join();
    }
};

TEST_F(WindowHostTest, WindowHasItsTitleSizeAndMinimumInScaledPixels) {
    auto window = host->create_window(main_window());
    run_while([&] {
        const HWND shown = shown_window();
        ASSERT_NE(shown, nullptr);
        wchar_t title[64]{};
        GetWindowTextW(shown, title, 64);
        EXPECT_EQ(title, TITLE);

        const UINT dpi = GetDpiForWindow(shown);
        RECT client{};
        GetClientRect(shown, &client);
        EXPECT_EQ(client.right - client.left, MulDiv(WIDTH, static_cast<int>(dpi), 96));
        EXPECT_EQ(client.bottom - client.top, MulDiv(HEIGHT, static_cast<int>(dpi), 96));

        MINMAXINFO limits{};
        SendMessageW(shown, WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&limits));
        const SIZE minimum = outer(shown, MIN_WIDTH, MIN_HEIGHT);
        EXPECT_EQ(limits.ptMinTrackSize.x, minimum.cx);
        EXPECT_EQ(limits.ptMinTrackSize.y, minimum.cy);
        window->destroy();
    });
}

TEST_F(WindowHostTest, OperationsFromAnotherThreadActOnTheWindow) {
    auto window = host->create_window(main_window());
    run_while([&] {
        const HWND shown = shown_window();
        ASSERT_NE(shown, nullptr);
        window->set_always_on_top(true);
        EXPECT_TRUE(GetWindowLongW(shown, GWL_EXSTYLE) & WS_EX_TOPMOST);
        window->set_always_on_top(false);
        EXPECT_FALSE(GetWindowLongW(shown, GWL_EXSTYLE) & WS_EX_TOPMOST);

        ShowWindow(shown, SW_MINIMIZE);
        EXPECT_TRUE(IsIconic(shown));
        window->restore();
        EXPECT_FALSE(IsIconic(shown));

        window->destroy();
        EXPECT_FALSE(IsWindow(shown));
    });
    // Once the loop has ended, an operation from another thread fails at once rather than waiting for it.
    EXPECT_THROW(std::async(std::launch::async, [&] { window->restore(); }).get(), std::runtime_error);
}

TEST_F(WindowHostTest, LoopEndsWhenTheUserClosesTheLastWindow) {
    auto first = host->create_window(main_window());
    auto options = main_window();
    options.title = "second";
    auto second = host->create_window(options);
    run_while([&] {
        const HWND shown = shown_window();
        ASSERT_NE(shown, nullptr);
        PostMessageW(shown, WM_CLOSE, 0, 0);
        EXPECT_TRUE(test::eventually([&] { return !IsWindow(shown); }, 10s));
        // One window left: the loop runs on until it closes too.
        const HWND other = FindWindowW(nullptr, L"second");
        ASSERT_NE(other, nullptr);
        PostMessageW(other, WM_CLOSE, 0, 0);
    });
}

}  // namespace
}  // namespace pellwick::platform::win32
