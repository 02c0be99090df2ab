#include "pellwick/platform/window_host_win32.h"

#include <objbase.h>

#include <cstdio>
#include <cstdlib>
#include <stdexcept>
#include <utility>
#include <vector>

#include "pellwick/platform/com_handler.h"
#include "pellwick/platform/process.h"
#include "pellwick/platform/webview2_loader.h"
#include "pellwick/platform/webview2_view.h"
#include "pellwick/platform/win32.h"
#include "pellwick/platform/win32_gui_thread.h"
#include "pellwick/platform/win32_notice.h"
#include "pellwick/platform/win32_window.h"

namespace pellwick::platform::win32 {
namespace {

using Microsoft::WRL::ComPtr;

class Host;

// One window of the host: the Win32 window, and its web view once the engine's environment is there.
class HostWindow : public Window, public std::enable_shared_from_this<HostWindow> {
  public:
    HostWindow(Host& host, const WindowOptions& options);

    void destroy() override;
    void restore() override;
    void show() override;
    void set_always_on_top(bool on_top) override;
    void load_url(const std::string& url) override;
    void load_html(const std::string& html) override;
    void set_zoom(double level) override;
    void request_attention() override;
    void show_notice(const Notice& notice) override;

    // GUI thread: makes the web view inside the window and shows the window.
    void attach(ICoreWebView2Environment* environment, const std::wstring& user_agent,
                std::function<void(HRESULT)> failed);
    void close_now();
    bool open() const { return native_ && native_->handle(); }
    bool has_view() const { return view_ != nullptr; }

  private:
    // The engine's browser process ended: the dead view goes, the host makes the engine anew, and the core
    // loads what the window showed into the new view.
    void engine_ended();

    Host& host_;
    // Shared: the application may keep the window, and call it, after the host is gone.
    std::shared_ptr<Win32GuiThread> gui_;
    WindowOptions options_;
    std::unique_ptr<NativeWindow> native_;
    std::unique_ptr<WebView2View> view_;
    std::unique_ptr<NoticeIcon> notices_;  // made with the first notice
};

class Host : public WindowHost {
  public:
    Host(std::shared_ptr<WebView2Engine> engine, std::string caption)
        : engine_(std::move(engine)), caption_(std::move(caption)), gui_(std::make_shared<Win32GuiThread>()) {}

    std::shared_ptr<Window> create_window(const WindowOptions& options) override {
        return run_on_gui(*gui_, [&] {
            auto window = std::make_shared<HostWindow>(*this, options);
            windows_.push_back(window);
            ++open_windows_;
            return std::static_pointer_cast<Window>(window);
        });
    }

    // The engine's browser process starts now, while the program waits for the server's answer; the windows
    // get their views when the environment is there, which the loop delivers.
    void prepare(const LoopOptions& options) override {
        if (!gui_->is_current()) throw std::logic_error("the engine starts on the thread that made the host");
        if (std::exchange(engine_started_, true)) return;
        user_agent_ = widen(options.user_agent);
        storage_path_ = widen(options.storage_path);
        start_engine();
    }

    void run(const LoopOptions& options) override {
        if (!gui_->is_current()) throw std::logic_error("the loop runs on the thread that made the host");
        if (open_windows_ > 0) {
            prepare(options);
            // Until the last window's close posts the quit message, which the loop takes too: nothing of it
            // is left for a later loop on this thread.
            MSG message;
            while (GetMessageW(&message, nullptr, 0, 0) > 0) {
                TranslateMessage(&message);
                DispatchMessageW(&message);
            }
        }
        gui_->end();
    }

    std::shared_ptr<GuiThread> gui() override { return gui_; }

    const std::shared_ptr<Win32GuiThread>& gui_thread() const { return gui_; }
    void window_closed() {
        if (--open_windows_ == 0) PostQuitMessage(0);
    }
    // The engine's browser process ended under a window's view: every view of it is dead. A new environment
    // gives the open windows new views (once, however many windows report it).
    void restart_engine() {
        if (std::exchange(restarting_, true)) return;
        environment_.Reset();
        start_engine();
    }

  private:
    void start_engine() {
        auto done = com_handler<ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler>(
            IID_ICoreWebView2CreateCoreWebView2EnvironmentCompletedHandler,
            [this](HRESULT result, ICoreWebView2Environment* environment) -> HRESULT {
                restarting_ = false;
                if (FAILED(result) || !environment) {
                    engine_failed();
                    return S_OK;
                }
                environment_ = environment;
                for (auto& window : windows_)
                    if (window->open() && !window->has_view())
                        window->attach(environment, user_agent_, [this](HRESULT) { engine_failed(); });
                return S_OK;
            });
        if (FAILED(engine_->create_environment(storage_path_, done.Get()))) engine_failed();
    }

    // The runtime is there but won't start: the user is told, and the loop ends with every window.
    void engine_failed() {
        if (std::exchange(told_, true)) return;
        tell_runtime_needed(caption_);
        for (auto& window : windows_) window->close_now();
    }

    std::shared_ptr<WebView2Engine> engine_;
    std::string caption_;  // of the box that says the runtime won't start
    std::shared_ptr<Win32GuiThread> gui_;
    std::vector<std::shared_ptr<HostWindow>> windows_;
    int open_windows_ = 0;
    std::wstring user_agent_, storage_path_;
    ComPtr<ICoreWebView2Environment> environment_;
    bool engine_started_ = false;
    bool restarting_ = false;
    bool told_ = false;
};

HostWindow::HostWindow(Host& host, const WindowOptions& options)
    : host_(host), gui_(host.gui_thread()), options_(options) {
    WindowCallbacks callbacks;
    callbacks.resized = [this](const RECT& client) {
        if (view_) view_->fit(client);
    };
    callbacks.moved = [this] {
        if (view_) view_->parent_moved();
    };
    callbacks.focused = [this] {
        if (view_) view_->focus();
    };
    callbacks.destroyed = [this] {
        view_.reset();
        notices_.reset();
        host_.window_closed();
    };
    native_ = std::make_unique<NativeWindow>(WindowLayout{widen(options.title), options.width, options.height,
                                                        options.min_width, options.min_height},
                                             std::move(callbacks));
}

void HostWindow::attach(ICoreWebView2Environment* environment, const std::wstring& user_agent,
                        std::function<void(HRESULT)> failed) {
    ViewSettings settings;
    settings.user_agent = user_agent;
    settings.url = options_.url;
    settings.html = options_.html;
    settings.zoom = options_.zoom;
    ViewWindow window;
    window.show_notice = [this](const Notice& notice) { show_notice(notice); };
    window.engine_ended = [weak = weak_from_this()] {
        // Not from inside the dead view's own event.
        if (auto self = weak.lock()) self->gui_->post([weak] {
            if (auto self = weak.lock()) self->engine_ended();
        });
    };
    WebView2View::create(
        environment, native_->handle(), std::move(settings), options_.events, std::move(window),
        [weak = weak_from_this(), failed](HRESULT result, std::unique_ptr<WebView2View> view) {
            auto self = weak.lock();
            if (!self || !self->open()) return;
            if (FAILED(result)) return failed(result);
            self->view_ = std::move(view);
        });
    native_->show();
}

void HostWindow::engine_ended() {
    if (!open() || !view_) return;
    view_.reset();
    // Until the new view is there, the core's reload is kept as the first page it shows.
    if (options_.events) options_.events->web_process_ended();
    host_.restart_engine();
}

void HostWindow::close_now() {
    if (open()) native_->destroy();
}

void HostWindow::destroy() {
    run_on_gui(*gui_, [this] { native_->destroy(); });
}
void HostWindow::restore() {
    run_on_gui(*gui_, [this] { native_->restore(); });
}
void HostWindow::show() {
    run_on_gui(*gui_, [this] { native_->show(); });
}
void HostWindow::set_always_on_top(bool on_top) {
    run_on_gui(*gui_, [this, on_top] { native_->set_always_on_top(on_top); });
}
void HostWindow::load_url(const std::string& url) {
    run_on_gui(*gui_, [this, url] {
        if (!open()) throw std::runtime_error("the window is gone");
        // Before the view is there, the address becomes its first page.
        if (view_)
            view_->load_url(url);
        else
            options_.url = url, options_.html.clear();
    });
}
void HostWindow::load_html(const std::string& html) {
    run_on_gui(*gui_, [this, html] {
        if (!open()) throw std::runtime_error("the window is gone");
        if (view_)
            view_->load_html(html);
        else
            options_.html = html, options_.url.clear();
    });
}

void HostWindow::set_zoom(double level) {
    run_on_gui(*gui_, [this, level] {
        if (!open()) throw std::runtime_error("the window is gone");
        options_.zoom = level;
        if (view_) view_->set_zoom(level);
    });
}
void HostWindow::request_attention() {
    run_on_gui(*gui_, [this] { native_->request_attention(); });
}
void HostWindow::show_notice(const Notice& notice) {
    run_on_gui(*gui_, [this, &notice] {
        if (!open()) throw std::runtime_error("the window is gone");
        if (!notices_) notices_ = std::make_unique<NoticeIcon>();
        notices_->show(notice);
    });
}

// The folder of the running program.
std::filesystem::path program_folder() {
    std::wstring path(MAX_PATH, L'\0');
    for (;;) {
        const DWORD length = GetModuleFileNameW(nullptr, path.data(), static_cast<DWORD>(path.size()));
        if (length < path.size()) {
            path.resize(length);
            return std::filesystem::path(path).parent_path();
        }
        path.resize(path.size() * 2);
    }
}

}  // namespace

std::unique_ptr<WindowHost> make_window_host(std::shared_ptr<WebView2Engine> engine, const std::string& caption) {
    return std::make_unique<Host>(std::move(engine), caption);
}

void tell_runtime_needed(const std::string& caption) {
    const int answer =
        MessageBoxW(nullptr, widen(RUNTIME_NEEDED_TEXT).c_str(), widen(caption).c_str(),
                    MB_YESNO | MB_ICONINFORMATION | MB_SETFOREGROUND);
    if (answer == IDYES) open_in_browser(WEBVIEW2_DOWNLOAD_PAGE);
}

}  // namespace pellwick::platform::win32

namespace pellwick::platform {

std::unique_ptr<WindowHost> bring_up_window_host(std::string& why_not, const HostNames& names) {
    // The engine calls back on this thread, the GUI thread, which must be a single-threaded apartment for
    // it. The apartment lasts as long as the process.
    if (const HRESULT result = CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED); FAILED(result)) {
        why_not =
            win32::error(static_cast<DWORD>(result), "can't prepare the GUI thread for the engine").what();
        return nullptr;
    }
    std::shared_ptr<win32::WebView2Loader> loader;
    try {
        loader = std::make_shared<win32::WebView2Loader>(win32::program_folder());
    } catch (const std::exception& error) {
        why_not = error.what();
        return nullptr;
    }
    // Found before any window is made. The user is told and offered the download; the empty reason tells
    // the start that nothing more needs saying.
    if (!loader->runtime_version()) {
        win32::tell_runtime_needed(names.app_name);
        why_not.clear();
        return nullptr;
    }
    return win32::make_window_host(std::move(loader), names.app_name);
}

}  // namespace pellwick::platform
