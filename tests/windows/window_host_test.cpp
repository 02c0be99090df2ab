// The Windows window host for real under Wine: Win32 windows, the message loop and calls from other threads,
// with a double of the web engine behind the SDK's interfaces (Wine has no WebView2 runtime).
#include <gtest/gtest.h>
#include <windows.h>
#include <shellapi.h>
#include <shlobj.h>

#include <atomic>
#include <filesystem>
#include <fstream>
#include <functional>
#include <future>
#include <mutex>
#include <stdexcept>
#include <thread>
#include <vector>

#include "pellwick/desktop/app.h"
#include "pellwick/desktop/instance.h"
#include "pellwick/platform/unique_handle.h"
#include "pellwick/platform/win32.h"
#include "pellwick/platform/win32_notice.h"
#include "pellwick/platform/window_core.h"
#include "pellwick/platform/window_host_win32.h"
#include "tests/windows/message_boxes.h"
#include "tests/windows/profile.h"
#include "tests/windows/webview2_double/engine_double.h"

namespace pellwick::platform::win32 {
namespace {

using namespace std::chrono_literals;

// The tests look the window up by this wide title with FindWindowW, while main_window takes its
// title from desktop::APP_NAME, so every lookup depends on the two matching.
const std::wstring TITLE = L"Velmora Tallyfold";

// Sizes that fit Wine's display of 1024x768 pixels: Windows keeps a window within the screen.
constexpr int WIDTH = 900, HEIGHT = 650, MIN_WIDTH = 640, MIN_HEIGHT = 480;

// Sizes are in 96-DPI pixels, which the host scales by the window's DPI. The engine double records
// the URL as the first navigation, and its origin matches SERVER in EngineWiringTest.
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
    // The result of eventually is ignored. After ten seconds without a visible match, this returns
    // whatever FindWindowW last gave (null or a hidden window), so callers assert it is not null.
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
    // The client size is scaled first and the frame added after. At 144 DPI, 640x480 becomes
    // MulDiv(640,144,96)=960 by 720, and AdjustWindowRectExForDpi then grows it by the borders and
    // caption of the window's own styles, with no menu (FALSE).
    const UINT dpi = GetDpiForWindow(window);
    RECT rect{0, 0, MulDiv(width, static_cast<int>(dpi), 96), MulDiv(height, static_cast<int>(dpi), 96)};
    AdjustWindowRectExForDpi(&rect, static_cast<DWORD>(GetWindowLongW(window, GWL_STYLE)), FALSE,
                             static_cast<DWORD>(GetWindowLongW(window, GWL_EXSTYLE)), dpi);
    // After adjustment, left and top are negative by the frame size, so the size is the difference
    // and never right or bottom alone.
    return {rect.right - rect.left, rect.bottom - rect.top};
}

// Members initialise in declaration order. host is built from engine, so engine must stay declared
// above it, or make_window_host would get an empty pointer.
class WindowHostTest : public ::testing::Test {
  protected:
    std::shared_ptr<test::EngineDouble> engine = std::make_shared<test::EngineDouble>();
    std::unique_ptr<WindowHost> host = make_window_host(engine, "Velmora Tallyfold");
    // Positional fields: the user-data folder and user agent come back from the engine record in
    // SettingsScriptAndFirstPageReachTheEngine.
    LoopOptions loop{{}, false, "C:\\data\\webview", "TestAgent/1", {}};

    // Runs the loop here while `drive` runs on a thread of its own, which is to end the loop; should it not,
    // the test fails and the loop is made to quit.
    void run_while(const std::function<void()>& drive) {
        // Written by this thread after run returns and read by the driver thread, hence atomic.
        std::atomic<bool> loop_ended = false;
        const DWORD gui_thread = GetCurrentThreadId();
        // Capturing by reference holds because the driver is joined before this frame returns,
        // whatever drive does.
        std::thread driver([&] {
            drive();
            // A failed ASSERT inside drive only returns from drive. The driver still waits here,
            // so a test that stops early ends through the WM_QUIT below rather than hanging.
            if (!test::eventually([&] { return loop_ended.load(); }, 10s)) {
                ADD_FAILURE() << "the loop went on";
                // WM_QUIT in the GUI thread's queue makes its message loop return, so host->run
                // ends and the join below completes.
                PostThreadMessageW(gui_thread, WM_QUIT, 0, 0);
            }
        });
        // Blocks this thread, the GUI thread, until a last window closes, the host ends the loop
        // on failure, or the WM_QUIT above arrives.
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
        // At 96 DPI the client area is exactly 900x650. At 120 DPI it is 1125x813, since MulDiv
        // rounds 812.5 up.
        EXPECT_EQ(client.right - client.left, MulDiv(WIDTH, static_cast<int>(dpi), 96));
        EXPECT_EQ(client.bottom - client.top, MulDiv(HEIGHT, static_cast<int>(dpi), 96));

        MINMAXINFO limits{};
        // Sent directly so the host's window procedure fills the limits. ptMinTrackSize is an
        // outer size, so the 640x480 client minimum is converted through outer before comparing.
        SendMessageW(shown, WM_GETMINMAXINFO, 0, reinterpret_cast<LPARAM>(&limits));
        const SIZE minimum = outer(shown, MIN_WIDTH, MIN_HEIGHT);
        EXPECT_EQ(limits.ptMinTrackSize.x, minimum.cx);
        EXPECT_EQ(limits.ptMinTrackSize.y, minimum.cy);
        // Destroying the only window is what ends the loop and lets run_while return.
        window->destroy();
    });
}

TEST_F(WindowHostTest, OperationsFromAnotherThreadActOnTheWindow) {
    auto window = host->create_window(main_window());
    run_while([&] {
        const HWND shown = shown_window();
        ASSERT_NE(shown, nullptr);
        // Called from the driver thread, and the style is read right after, so each call must have
        // finished on the GUI thread before it returns.
        window->set_always_on_top(true);
        EXPECT_TRUE(GetWindowLongW(shown, GWL_EXSTYLE) & WS_EX_TOPMOST);
        window->set_always_on_top(false);
        EXPECT_FALSE(GetWindowLongW(shown, GWL_EXSTYLE) & WS_EX_TOPMOST);

        // Minimised through Win32 rather than the host, so restore has to undo a state the host
        // did not set itself.
        ShowWindow(shown, SW_MINIMIZE);
        EXPECT_TRUE(IsIconic(shown));
        window->restore();
        EXPECT_FALSE(IsIconic(shown));

        window->destroy();
        // destroy also completes before returning: the handle is already invalid here.
        EXPECT_FALSE(IsWindow(shown));
    });
    // Once the loop has ended, an operation from another thread fails at once rather than waiting for it.
    EXPECT_THROW(std::async(std::launch::async, [&] { window->restore(); }).get(), std::runtime_error);
}

TEST_F(WindowHostTest, LoopEndsWhenTheUserClosesTheLastWindow) {
    auto first = host->create_window(main_window());
    auto options = main_window();
    options.title = "second";
    // Both windows exist before the loop starts, so the loop begins with two.
    auto second = host->create_window(options);
    run_while([&] {
        const HWND shown = shown_window();
        ASSERT_NE(shown, nullptr);
        // Posting WM_CLOSE is what a user's close does. shown_window matches TITLE, so this is the
        // first window, not "second".
        PostMessageW(shown, WM_CLOSE, 0, 0);
        EXPECT_TRUE(test::eventually([&] { return !IsWindow(shown); }, 10s));
        // One window left: the loop runs on until it closes too.
        const HWND other = FindWindowW(nullptr, L"second");
        ASSERT_NE(other, nullptr);
        PostMessageW(other, WM_CLOSE, 0, 0);
    });
}

TEST_F(WindowHostTest, SecondStartBringsTheWindowForwardThroughTheGuard) {
    // The lock is held for the whole test, across the child's run. The assertion makes sure this
    // process took it first.
    const auto lock = desktop::detail::single_instance_in({});
    ASSERT_NE(lock, nullptr);
    auto window = host->create_window(main_window());
    run_while([&] {
        const HWND shown = shown_window();
        ASSERT_NE(shown, nullptr);
        ShowWindow(shown, SW_MINIMIZE);
        ASSERT_TRUE(IsIconic(shown));

        // The program started again, as a user would: it finds the mutex taken and this window by its title.
        STARTUPINFOW startup{};
        startup.cb = sizeof(startup);
        PROCESS_INFORMATION info{};
        const auto program = test::wine_path(PELLWICK_PROGRAM_EXE).wstring();
        // CreateProcessW may write into its command line, so it gets the mutable buffer of a
        // std::wstring, with the quoted path as the first argument.
        std::wstring line = L"\"" + program + L"\"";
        ASSERT_TRUE(CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr,
                                   &startup, &info));
        // Both handles close at scope end, also when an ASSERT below returns early.
        const win32::unique_handle process(info.hProcess), thread(info.hThread);
        // Waits up to 60 seconds for the second start to exit.
        ASSERT_EQ(WaitForSingleObject(process.get(), 60000), WAIT_OBJECT_0);
        // Starts at 1 so that a failed GetExitCodeProcess fails the check below instead of
        // passing.
        DWORD exit_code = 1;
        GetExitCodeProcess(process.get(), &exit_code);
        EXPECT_EQ(exit_code, 0u);
        // The child exiting with 0 alone does not prove anything reached this process's window.
        // Its state does.
        EXPECT_FALSE(IsIconic(shown)) << "the second start restored the window";
        EXPECT_TRUE(IsWindowVisible(shown));
        window->destroy();
    });
}

TEST_F(WindowHostTest, RuntimeThatFailsToStartIsToldAndEndsTheLoop) {
    // The double's environment creation fails with this code, as when the runtime files are
    // absent.
    engine->environment_result = HRESULT_FROM_WIN32(ERROR_FILE_NOT_FOUND);
    auto window = host->create_window(main_window());
    // Declared before the loop so that it answers IDNO to the box shown during run and records its
    // text.
    test::BoxAnswerer person(IDNO);
    // Nothing drives the loop: it must end on its own after the failure. Otherwise the driver
    // fails the test and posts WM_QUIT.
    run_while([&] {});
    ASSERT_EQ(person.texts().size(), 1u);
    EXPECT_EQ(person.texts()[0], RUNTIME_NEEDED_TEXT);
    // Checked after run has returned: no window of the title remains.
    EXPECT_EQ(FindWindowW(nullptr, TITLE.c_str()), nullptr) << "no window was left";
}

// The window's core on the Windows backend: the engine's events reach the core's rules through the SDK's
// interfaces, and the core's answers reach the engine.
class EngineWiringTest : public WindowHostTest {
  protected:
    // Handed to the core as the server origin, with no trailing slash. The bridge, permission and
    // download cases use page URIs under it.
    static constexpr const char* SERVER = "http://127.0.0.1:9";

    // open_in_browser runs on the GUI thread while tests poll opened from the driver thread, so
    // both sides take this mutex.
    std::mutex opened_mutex;
    std::vector<std::string> opened;  // links handed to the browser
    std::atomic<int> focused = 0;     // the window brought forward as the bridge's focus does
    // Declared after opened and its mutex, so the fixture's reference to the core is dropped
    // before the state its callbacks touch.
    std::shared_ptr<WindowCore> core;

    void SetUp() override {
        WindowCoreOptions rules;
        // The only operation. It ignores its arguments, and the bridge test expects exactly this
        // value back.
        rules.operations = {{"app_info", [](const nlohmann::json&) {
                                 return nlohmann::json{{"build", "test"}};
                             }}};
        rules.server_origin = [] { return std::string(SERVER); };
        rules.open_in_browser = [this](const std::string& url) {
            std::lock_guard lock(opened_mutex);
            opened.push_back(url);
        };
        rules.offline_page = [] { return std::string("<p>offline</p>"); };
        rules.focus = [this] { ++focused; };
        // The core gets the host's GUI dispatcher, so its answers run on the thread where the
        // engine double calls back.
        core = std::make_shared<WindowCore>(std::move(rules), host->gui());
    }

    // Runs on the GUI thread, where the engine calls back, and waits for it.
    template <typename Work>
    auto on_gui(Work work) {
        return run_on_gui(*host->gui(), work);
    }
    std::vector<std::wstring> posted() {
        // The record is a copy taken on the GUI thread, so it never races the engine's own writes.
        return on_gui([&] { return engine->record.posted; });
    }
    test::EngineRecord record() {
        return on_gui([&] { return engine->record; });
    }
    // The Ctrl key held, or not, as the GUI thread's keyboard state tells it.
    void hold_ctrl(bool down) {
        on_gui([down] {
            // Of the 256 virtual-key states, only VK_CONTROL changes: a high bit of 0x80 means
            // held. SetKeyboardState sets the state of the calling thread only, which is why this
            // runs on the GUI thread, where the key handler reads it.
            BYTE keys[256]{};
            GetKeyboardState(keys);
            keys[VK_CONTROL] = down ? 0x80 : 0;
            SetKeyboardState(keys);
        });
    }
};

std::filesystem::path downloads_folder() {
    wchar_t* found = nullptr;
    // KF_FLAG_DONT_VERIFY returns the path even if the folder does not exist. A null result
    // becomes an empty path, which the download test asserts against.
    SHGetKnownFolderPath(FOLDERID_Downloads, KF_FLAG_DONT_VERIFY, nullptr, &found);
    const platform::unique_handle<wchar_t, CoTaskMemFree> owned(found);
    return owned ? std::filesystem::path(owned.get()) : std::filesystem::path();
}

TEST_F(EngineWiringTest, SettingsScriptAndFirstPageReachTheEngine) {
    auto window = core->open(*host, main_window());
    run_while([&] {
        ASSERT_NE(shown_window(), nullptr);
        // Taken in one copy on the GUI thread so that all fields come from the same moment.
        const auto record = on_gui([&] { return engine->record; });
        EXPECT_EQ(record.user_data_folder, L"C:\\data\\webview");
        EXPECT_EQ(record.user_agent, L"TestAgent/1");
        // The status bar is expected to be switched off.
        EXPECT_EQ(record.status_bar, false);
        ASSERT_EQ(record.scripts.size(), 1u);
        EXPECT_TRUE(record.scripts[0].starts_with(L"if (window === window.top) {")) << "top document only";
        EXPECT_NE(record.scripts[0].find(L"chrome.webview"), std::wstring::npos);
        // Exactly one navigation: the window's URL, with no offline page.
        EXPECT_EQ(record.navigations, std::vector<std::wstring>{L"http://127.0.0.1:9/app"});
        // Bounds come from the window's client area, so a positive right edge shows the view was
        // sized.
        ASSERT_TRUE(record.bounds.has_value());
        EXPECT_GT(record.bounds->right, 0);
        window->destroy();
    });
    // Read directly because the loop has ended and no GUI thread is left to race with. destroy
    // released the view.
    EXPECT_TRUE(engine->record.closed);
}

TEST_F(EngineWiringTest, BridgeAnswersTheServersPageAndRefusesOtherSources) {
    auto window = core->open(*host, main_window());
    run_while([&] {
        ASSERT_NE(shown_window(), nullptr);
        // Makes the app page the shown document, whose origin the bridge compares sources against.
        on_gui([&] { engine->navigation_succeeds(); });

        on_gui([&] {
            // A bridge call is a JSON object with id, op and args. The reply echoes the id.
            engine->page_posts(L"http://127.0.0.1:9/app", LR"({"id": 1, "op": "app_info", "args": []})");
        });
        // The reply is posted back through the GUI thread, so it is polled for rather than read at
        // once.
        ASSERT_TRUE(test::eventually([&] { return posted().size() == 1; }, 10s));
        const auto reply = nlohmann::json::parse(win32::narrow(posted()[0]));
        EXPECT_EQ(reply, (nlohmann::json{{"id", 1}, {"ok", true}, {"value", {{"build", "test"}}}}));

        // A document of another origin than the one shown (a frame, say) is not the bridge's caller: its call
        // runs nothing, and no reply reaches a page of another origin.
        on_gui([&] {
            engine->page_posts(L"http://elsewhere.test/", LR"({"id": 2, "op": "app_info", "args": []})");
        });
        on_gui([] {});  // whatever the core answered at once has reached the view by now
        EXPECT_EQ(posted().size(), 1u);
        window->destroy();
    });
}

TEST_F(EngineWiringTest, NewWindowOpensTheBrowserAndIsHandled) {
    auto window = core->open(*host, main_window());
    run_while([&] {
        ASSERT_NE(shown_window(), nullptr);
        // True means the engine's own new window is suppressed. The URL reaches open_in_browser
        // later, hence the polling below.
        EXPECT_TRUE(on_gui([&] { return engine->page_opens_window(L"https://example.com/docs"); }));
        EXPECT_TRUE(test::eventually(
            [&] {
                std::lock_guard lock(opened_mutex);
                return opened == std::vector<std::string>{"https://example.com/docs"};
            },
            10s));
        window->destroy();
    });
}

TEST_F(EngineWiringTest, FailedServerNavigationLoadsTheOfflinePage) {
    auto window = core->open(*host, main_window());
    run_while([&] {
        ASSERT_NE(shown_window(), nullptr);
        // A failed connection to the server's page is the case that falls back to the offline
        // markup.
        on_gui([&] { engine->navigation_fails(COREWEBVIEW2_WEB_ERROR_STATUS_CANNOT_CONNECT); });
        const auto navigations = on_gui([&] { return engine->record.navigations; });
        EXPECT_EQ(navigations,
                  (std::vector<std::wstring>{L"http://127.0.0.1:9/app", L"html:<p>offline</p>"}));
        window->destroy();
    });
}

TEST_F(EngineWiringTest, PermissionRequestsGetTheCoresAnswer) {
    struct Case {
        COREWEBVIEW2_PERMISSION_KIND kind;
        const wchar_t* uri;
        bool frame;
        COREWEBVIEW2_PERMISSION_STATE state;
    };
    // The table traces the rules. The server's own page may use notifications and the camera. A
    // frame is refused even from the server's origin, as in the third and fourth rows. Another
    // origin is refused. Geolocation is refused even on the server's page. Clipboard read is left
    // at DEFAULT for the engine.
    const Case cases[] = {
        {COREWEBVIEW2_PERMISSION_KIND_NOTIFICATIONS, L"http://127.0.0.1:9/app", false, COREWEBVIEW2_PERMISSION_STATE_ALLOW},
        {COREWEBVIEW2_PERMISSION_KIND_CAMERA, L"http://127.0.0.1:9/app", false, COREWEBVIEW2_PERMISSION_STATE_ALLOW},
        {COREWEBVIEW2_PERMISSION_KIND_MICROPHONE, L"http://127.0.0.1:9/call", true, COREWEBVIEW2_PERMISSION_STATE_DENY},
        {COREWEBVIEW2_PERMISSION_KIND_NOTIFICATIONS, L"http://127.0.0.1:9/", true, COREWEBVIEW2_PERMISSION_STATE_DENY},
        {COREWEBVIEW2_PERMISSION_KIND_CAMERA, L"http://elsewhere.test/", false, COREWEBVIEW2_PERMISSION_STATE_DENY},
        {COREWEBVIEW2_PERMISSION_KIND_GEOLOCATION, L"http://127.0.0.1:9/app", false, COREWEBVIEW2_PERMISSION_STATE_DENY},
        {COREWEBVIEW2_PERMISSION_KIND_CLIPBOARD_READ, L"http://127.0.0.1:9/app", false, COREWEBVIEW2_PERMISSION_STATE_DEFAULT},
    };
    auto window = core->open(*host, main_window());
    run_while([&] {
        ASSERT_NE(shown_window(), nullptr);
        // The grant below is checked after the first successful navigation, before any page asks.
        on_gui([&] { engine->navigation_succeeds(); });
        // The server's origin holds notifications before its pages ask.
        EXPECT_EQ(record().grants, (std::vector<test::ProfileGrant>{{COREWEBVIEW2_PERMISSION_KIND_NOTIFICATIONS,
                                                                      L"http://127.0.0.1:9",
                                                                      COREWEBVIEW2_PERMISSION_STATE_ALLOW}}));
        for (const auto& c : cases) {
            const auto answered = on_gui([&] {
                // Frame and page requests go through separate paths of the double. c.frame picks
                // which.
                return c.frame ? engine->frame_asks_permission(c.kind, c.uri) : engine->page_asks_permission(c.kind, c.uri);
            });
            SCOPED_TRACE(testing::Message() << "kind " << c.kind << " from " << narrow(c.uri) << (c.frame ? " (frame)" : ""));
            EXPECT_EQ(answered.state, c.state);
            // Each answer holds for this request only: the next is the core's to answer again.
            EXPECT_EQ(answered.saves_in_profile, c.state == COREWEBVIEW2_PERMISSION_STATE_DEFAULT);
            // Only the two frame rows expect handled to be set.
            EXPECT_EQ(answered.handled, c.frame);
        }
        window->destroy();
    });
}

TEST_F(EngineWiringTest, DownloadIsWrittenUnderATemporaryNameAndKeptOnlyWhenWhole) {
    struct Case {
        COREWEBVIEW2_DOWNLOAD_STATE state;
        INT64 total, received;
        bool kept;
    };
    // A total of -1 means no length was announced, so 5 bytes are whole. 9 announced against 5
    // received is short and is dropped even when reported completed.
    const Case cases[] = {
        {COREWEBVIEW2_DOWNLOAD_STATE_COMPLETED, 5, 5, true},
        {COREWEBVIEW2_DOWNLOAD_STATE_COMPLETED, -1, 5, true},  // no length announced
        {COREWEBVIEW2_DOWNLOAD_STATE_COMPLETED, 9, 5, false},  // cut short of the announced length
        {COREWEBVIEW2_DOWNLOAD_STATE_INTERRUPTED, 9, 5, false},
    };
    const auto folder = downloads_folder();
    ASSERT_FALSE(folder.empty());
    auto window = core->open(*host, main_window());
    run_while([&] {
        ASSERT_NE(shown_window(), nullptr);
        int n = 0;
        for (const auto& c : cases) {
            // The process id and counter keep names apart across rows, runs and parallel test
            // processes.
            const std::wstring name = L"report-" + std::to_wstring(GetCurrentProcessId()) + L"-" + std::to_wstring(++n) + L".txt";
            SCOPED_TRACE(narrow(name));
            const auto answered = on_gui([&] {
                // The engine's chosen folder is ignored: the core puts the file in the Downloads
                // folder, as the next checks show.
                return engine->download_starts(L"http://127.0.0.1:9/files/1", L"C:\\engine\\choice\\" + name, c.total);
            });
            EXPECT_TRUE(answered.handled) << "the engine's dialog stays hidden";
            EXPECT_FALSE(answered.cancelled);
            const std::filesystem::path temporary = answered.result_file_path;
            EXPECT_EQ(temporary.parent_path(), folder);
            // The temporary name begins with a dot and the final name, so it stays beside the file
            // it becomes.
            EXPECT_TRUE(temporary.filename().wstring().starts_with(L"." + name)) << temporary;
            std::ofstream(temporary, std::ios::binary) << "hello";  // the engine writes

            on_gui([&] { engine->download_ends(c.state, c.received); });
            // In every row the temporary file is gone afterwards, renamed when kept and removed
            // otherwise.
            EXPECT_FALSE(std::filesystem::exists(temporary));
            EXPECT_EQ(std::filesystem::exists(folder / name), c.kept);
            // Only the interrupted row has the core cancel the engine's download.
            EXPECT_EQ(record().download_cancelled, c.state == COREWEBVIEW2_DOWNLOAD_STATE_INTERRUPTED);
            // Removing a name that was never kept just returns false, so this is cleanup for every
            // row.
            std::filesystem::remove(folder / name);
        }
        window->destroy();
    });
}

TEST_F(EngineWiringTest, RenderProcessEndReloadsThePageUntilItKeepsEnding) {
    auto window = core->open(*host, main_window());
    run_while([&] {
        ASSERT_NE(shown_window(), nullptr);
        on_gui([&] { engine->navigation_succeeds(); });
        // A frame's renderer, or the GPU: the page lives on.
        on_gui([&] { engine->process_fails(COREWEBVIEW2_PROCESS_FAILED_KIND_FRAME_RENDER_PROCESS_EXITED); });
        on_gui([&] { engine->process_fails(COREWEBVIEW2_PROCESS_FAILED_KIND_GPU_PROCESS_EXITED); });
        // Three render deaths in a row: the first two reload the app page, and the third gives up
        // and loads the offline markup. Recorded: app, app, app, offline.
        for (int death = 0; death < 3; ++death) {
            on_gui([&] { engine->process_fails(COREWEBVIEW2_PROCESS_FAILED_KIND_RENDER_PROCESS_EXITED); });
            on_gui([] {});  // the core's load, posted, has run
        }
        const std::wstring app = L"http://127.0.0.1:9/app";
        EXPECT_EQ(record().navigations, (std::vector<std::wstring>{app, app, app, L"html:<p>offline</p>"}));
        window->destroy();
    });
}

TEST_F(EngineWiringTest, BrowserProcessEndMakesANewViewShowingThePageAgain) {
    auto window = core->open(*host, main_window());
    run_while([&] {
        ASSERT_NE(shown_window(), nullptr);
        on_gui([&] { engine->navigation_succeeds(); });
        on_gui([&] { engine->process_fails(COREWEBVIEW2_PROCESS_FAILED_KIND_BROWSER_PROCESS_EXITED); });
        // The new view is made asynchronously, so the second controller is polled for.
        EXPECT_TRUE(test::eventually([&] { return record().controllers == 2; }, 10s));
        // Lets the navigation the core posts for the new view run before the record is read.
        on_gui([] {});
        const auto seen = record();
        EXPECT_TRUE(seen.closed) << "the dead view was let go";
        ASSERT_FALSE(seen.navigations.empty());
        EXPECT_EQ(seen.navigations.back(), L"http://127.0.0.1:9/app");
        EXPECT_EQ(on_gui([&] { return engine->shown(); }), L"http://127.0.0.1:9/app");
        window->destroy();
    });
}

TEST_F(EngineWiringTest, ZoomKeysAndTheEnginesOwnZoomStepThroughTheCore) {
    auto window = core->open(*host, main_window());
    run_while([&] {
        ASSERT_NE(shown_window(), nullptr);
        // Every later step starts from this 1.0.
        EXPECT_EQ(record().zoom_factors, std::vector<double>{1.0}) << "the view starts at the kept zoom";
        struct Case {
            bool ctrl;
            UINT key;
            bool handled;
            double zoom;
        };
        // Traced from 1.0: Ctrl plus main or keypad plus gives 1.1, then 1.25. Ctrl minus gives
        // 1.1, Ctrl 0 resets to 1.0, and Ctrl keypad minus gives 0.9. Ctrl A and plus without Ctrl
        // are not handled and leave 0.9.
        const Case keys[] = {
            {true, VK_OEM_PLUS, true, 1.1}, {true, VK_ADD, true, 1.25},    {true, VK_OEM_MINUS, true, 1.1},
            {true, '0', true, 1.0},         {true, VK_SUBTRACT, true, 0.9}, {true, 'A', false, 0.9},
            {false, VK_OEM_PLUS, false, 0.9},
        };
        for (const auto& c : keys) {
            SCOPED_TRACE(testing::Message() << "key " << c.key << (c.ctrl ? " with Ctrl" : ""));
            hold_ctrl(c.ctrl);
            EXPECT_EQ(on_gui([&] { return engine->key_down(c.key); }), c.handled);
            EXPECT_DOUBLE_EQ(on_gui([&] { return engine->zoom_factor(); }), c.zoom);
        }
        // Ctrl+wheel, zoomed by the engine its own way, is one step of the core's in that direction.
        on_gui([&] { engine->user_zooms(0.85); });
        EXPECT_DOUBLE_EQ(on_gui([&] { return engine->zoom_factor(); }), 0.8);
        on_gui([&] { engine->user_zooms(0.81); });
        EXPECT_DOUBLE_EQ(on_gui([&] { return engine->zoom_factor(); }), 0.9);
        window->destroy();
    });
}

// A stand-in for the taskbar's notification area where Wine has none (its null display driver): the shell
// hands each icon to the window of this class as copied data, and takes its answer for the shell's.
LRESULT CALLBACK notification_area(HWND window, UINT message, WPARAM wparam, LPARAM lparam) {
    // Every other message gets the default handling.
    if (message == WM_COPYDATA) return TRUE;
    return DefWindowProcW(window, message, wparam, lparam);
}

platform::unique_handle<HWND__, DestroyWindow> stand_in_notification_area() {
    // A real notification area exists, so nothing is made. The null owner then destroys nothing.
    if (FindWindowW(L"Shell_TrayWnd", nullptr)) return nullptr;
    WNDCLASSW tray{};
    tray.lpfnWndProc = notification_area;
    tray.hInstance = GetModuleHandleW(nullptr);
    tray.lpszClassName = L"Shell_TrayWnd";
    RegisterClassW(&tray);
    // Zero size and no style: the window is never shown and only receives the shell's copied data.
    // The owner destroys it.
    return platform::unique_handle<HWND__, DestroyWindow>(
        CreateWindowExW(0, L"Shell_TrayWnd", L"", 0, 0, 0, 0, 0, nullptr, nullptr, GetModuleHandleW(nullptr), nullptr));
}

TEST_F(EngineWiringTest, PageNotificationShowsAsABalloonWhoseClickReachesPageAndWindow) {
    auto window = core->open(*host, main_window());
    run_while([&] {
        ASSERT_NE(shown_window(), nullptr);
        // Made on the GUI thread, which the shell's call then reaches directly.
        auto tray = on_gui([] { return std::make_shared<decltype(stand_in_notification_area())>(stand_in_notification_area()); });
        EXPECT_TRUE(on_gui([&] { return engine->page_notifies(L"New message", L"Hi there"); }))
            << "the notification area took the balloon";
        EXPECT_EQ(record().notification_reports, std::vector<std::wstring>{L"shown"});

        // The notice window is message-only, so it is searched for under HWND_MESSAGE.
        const HWND notices = FindWindowExW(HWND_MESSAGE, nullptr, NOTICE_WINDOW_CLASS, nullptr);
        ASSERT_NE(notices, nullptr);
        // Posted as the shell would: the event in the low word and the icon id in the high word.
        PostMessageW(notices, NOTICE_MESSAGE, 0, MAKELPARAM(NIN_BALLOONUSERCLICK, NOTICE_ICON_ID));
        EXPECT_TRUE(test::eventually([&] { return focused.load() == 1; }, 10s)) << "the window was brought forward";
        EXPECT_EQ(record().notification_reports, (std::vector<std::wstring>{L"shown", L"clicked"}));
        // The balloon is gone with its click: a second click is nobody's.
        PostMessageW(notices, NOTICE_MESSAGE, 0, MAKELPARAM(NIN_BALLOONUSERCLICK, NOTICE_ICON_ID));
        // Lets the second click be handled before the reports are counted.
        on_gui([] {});
        EXPECT_EQ(record().notification_reports.size(), 2u);
        // Destroyed on the GUI thread that created it, before the window goes.
        on_gui([&] { tray.reset(); });
        window->destroy();
    });
}

}  // namespace
}  // namespace pellwick::platform::win32
