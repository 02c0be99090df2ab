#include "pellwick/desktop/window_api.h"

#include <algorithm>
#include <fstream>
#include <stdexcept>
#include <thread>

#include "pellwick/desktop/app.h"
#include "pellwick/desktop/endpoints.h"
#include "pellwick/desktop/relay.h"
#include "pellwick/desktop/saved_server.h"
#include "pellwick/desktop/server.h"
#include "pellwick/platform/http_client.h"
#include "pellwick/platform/run_context.h"

namespace pellwick::desktop {
namespace {

using nlohmann::json;

constexpr auto ALWAYS_ON_TOP_PULSE = std::chrono::milliseconds(300);
constexpr auto DOWNLOAD_TIMEOUT = std::chrono::seconds(300);
constexpr auto EXIT_AFTER_UPDATE = std::chrono::milliseconds(800);

// Waits out the moment on top that raising gave the window, then lets it go back among the others; false
// when the window is gone meanwhile.
bool end_on_top_moment(const std::shared_ptr<platform::Window>& window) {
    std::this_thread::sleep_for(ALWAYS_ON_TOP_PULSE);
    try {
        window->set_always_on_top(false);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

json failure(std::string text) { return {{"ok", false}, {"error", std::move(text)}}; }

// A call's argument as text: missing, null and false count as empty.
std::string text_form(const json& value) {
    if (value.is_null() || value == false) return {};
    if (value.is_string()) return value.get<std::string>();
    return value.dump();
}

// The call's first argument, whether the page's arguments came as a list or alone.
json first_argument(const json& args) {
    if (!args.is_array()) return args;
    return args.empty() ? json() : args.front();
}

// Streams the download into the update file, never holding it whole.
class UpdateFile {
public:
    explicit UpdateFile(std::filesystem::path path) : path_(std::move(path)) {}

    void open() {
        if (out_.is_open()) return;
        out_.open(path_, std::ios::binary | std::ios::trunc);
        if (!out_) throw std::runtime_error("can't write " + path_.string());
    }
    void write(std::string_view chunk) {
        open();
        while (!chunk.empty()) {
            const auto piece = std::min(chunk.size(), UPDATE_CHUNK_BYTES);
            out_.write(chunk.data(), static_cast<std::streamsize>(piece));
            if (!out_) throw std::runtime_error("can't write " + path_.string());
            chunk.remove_prefix(piece);
        }
    }
    void finish() {
        open();
        out_.close();
        if (out_.fail()) throw std::runtime_error("can't write " + path_.string());
    }

private:
    std::filesystem::path path_;
    std::ofstream out_;
};

// The server is still building the update when it answers with a page instead.
bool is_not_ready(const platform::HttpResponse& head) {
    return head.header("content-type").find("html") != std::string::npos;
}

struct UpdateNotReady {};

}  // namespace

WindowApi::WindowApi(std::string server, std::unique_ptr<BridgeSystem> system)
    : system_(std::move(system)), server_(std::move(server)) {}

void WindowApi::set_window(std::shared_ptr<platform::Window> window) {
    std::lock_guard lock(mutex_);
    window_ = std::move(window);
}

std::shared_ptr<platform::Window> WindowApi::window() const {
    std::lock_guard lock(mutex_);
    return window_;
}

std::string WindowApi::shown_server() const {
    std::lock_guard lock(mutex_);
    return server_;
}

bool WindowApi::raise() {
    const auto shown = window();
    if (!shown) return false;
    try {
        shown->restore();
        shown->show();
        // A program in the background may not take the focus; a moment on top brings it in front all the same.
        shown->set_always_on_top(true);
        return true;
    } catch (const std::exception&) {
        return false;
    }
}

bool WindowApi::focus() { return raise() && end_on_top_moment(window()); }

bool WindowApi::bring_forward() {
    if (!raise()) return false;
    std::thread([window = window()] { end_on_top_moment(window); }).detach();
    return true;
}

json WindowApi::open_external(const json& link) {
    const auto url = text_form(link);
    if (!url.starts_with("https://") && !url.starts_with("http://")) {
        return failure("only web links can be opened");
    }
    return {{"ok", system_->open_in_browser(url)}};
}

json WindowApi::app_info() {
    return {{"build", bundled("TALLYFOLD_BUILD")},
            {"target", target()},
            {"frozen", platform::run_context().packaged}};
}

json WindowApi::install_update() {
    const auto address = server_url();
    if (target() == "mac") {
        system_->open_in_browser(address + std::string(MAC_DOWNLOAD_PATH));
        return {{"ok", true}, {"manual", true}};
    }
    if (!platform::run_context().packaged) return failure("Updates install only in the installed app.");
    // Two downloads at once would write the same file and might both start it.
    if (updating_.exchange(true)) return failure("An update is already being installed.");
    struct ClearUnlessStarted {
        std::atomic<bool>& updating;
        bool started = false;
        ~ClearUnlessStarted() {
            if (!started) updating = false;
        }
    } in_progress{updating_};

    const auto update = system_->temp_dir() / UPDATE_FILE_NAME;
    try {
        std::optional<UpdateFile> file;
        platform::HttpRequest request;
        request.url = address + std::string(WINDOWS_DOWNLOAD_PATH);
        request.timeout = DOWNLOAD_TIMEOUT;
        request.body_sink = [&](const platform::HttpResponse& head, std::string_view chunk) {
            if (!file) {
                // Decided before anything is written, so an earlier update file stays as it was.
                if (is_not_ready(head)) throw UpdateNotReady{};
                file.emplace(update);
            }
            file->write(chunk);
        };
        const auto response = platform::http_send(request);
        if (!file) {
            if (is_not_ready(response)) throw UpdateNotReady{};
            file.emplace(update);
        }
        file->finish();
    } catch (const UpdateNotReady&) {
        return failure("The server is still preparing the update. Try again in a few minutes.");
    } catch (const std::exception& error) {
        // HTTP error statuses, network failures (a body cut short among them) and file failures alike:
        // the file is never started.
        return failure("Couldn't download the update: " + std::string(error.what()));
    }

    if (auto why = system_->refuse_update(update)) return failure(*why);
    // Failing to start the update fails the call as a whole, and the program runs on.
    system_->launch(update, {"--after-update"});
    // The program ends shortly; no second update may start meanwhile.
    in_progress.started = true;
    system_->exit_later(EXIT_AFTER_UPDATE);
    return {{"ok", true}};
}

json WindowApi::connect(const json& typed) {
    const auto address =
        typed.is_string() ? clean_url(std::string_view(typed.get_ref<const std::string&>())) : std::string();
    if (address.empty()) return failure("Enter an address like http://192.168.1.2:8001");

    const auto answer = health(address);
    if (!answer) return failure("No Tallyfold server answered at " + address + ".");

    remember_server_choice(address);
    {
        std::lock_guard lock(mutex_);
        server_ = address;
    }
    start_relay(address, *answer, [this] { focus(); });
    if (const auto shown = window()) shown->load_url(address + std::string(APP_PATH));
    return {{"ok", true}};
}

std::vector<platform::BridgeOperation> WindowApi::bridge_operations() {
    return {
        {"focus", [this](const json&) { return json(focus()); }},
        {"open_external", [this](const json& args) { return open_external(first_argument(args)); }},
        {"app_info", [this](const json&) { return app_info(); }},
        {"install_update", [this](const json&) { return install_update(); }},
        {"connect", [this](const json& args) { return connect(first_argument(args)); }},
    };
}

}  // namespace pellwick::desktop
