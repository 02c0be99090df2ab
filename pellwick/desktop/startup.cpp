#include "pellwick/desktop/startup.h"

#include <cstdio>
#include <algorithm>
#include <cstdlib>
#include <exception>
#include <future>
#include <string_view>
#include <thread>

#include "pellwick/desktop/app.h"
#include "pellwick/desktop/endpoints.h"
#ifndef _WIN32
#include "pellwick/desktop/handoff_mac.h"
#endif
#include "pellwick/desktop/instance.h"
#include "pellwick/desktop/pages.h"
#include "pellwick/desktop/relay.h"
#include "pellwick/desktop/server.h"
#include "pellwick/desktop/window_api.h"
#include "pellwick/platform/http_client.h"
#include "pellwick/platform/origin.h"
#include "pellwick/platform/process.h"
#include "pellwick/platform/run_context.h"
#include "pellwick/platform/window_core.h"
#include "pellwick/platform/window_rules.h"

namespace pellwick::desktop {

std::string user_agent() {
    const std::string base =
        platform::run_context().os == platform::Os::mac
            ? "Mozilla/5.0 (Macintosh; Intel Mac OS X 10_15_7) AppleWebKit/605.1.15 (KHTML, like Gecko) "
              "Version/17.0 Safari/605.1.15"
            : "Mozilla/5.0 (Windows NT 10.0; Win64; x64) AppleWebKit/537.36 (KHTML, like Gecko) "
              "Chrome/130.0.0.0 Safari/537.36 Edg/130.0.0.0";
    return base + " " + std::string(UA_MARK);
}

std::vector<std::string> locale_names() {
    std::vector<std::string> names;
    // In the order the system's libraries read them: a list of preferences first, then the locale.
    if (const char* list = std::getenv("LANGUAGE")) {
        std::string_view rest(list);
        while (!rest.empty()) {
            const auto end = std::min(rest.find(':'), rest.size());
            if (end > 0) names.emplace_back(rest.substr(0, end));
            rest.remove_prefix(std::min(end + 1, rest.size()));
        }
    }
    for (const char* variable : {"LC_ALL", "LC_MESSAGES", "LANG"})
        if (const char* value = std::getenv(variable); value && *value) names.emplace_back(value);
    return names;
}

std::shared_ptr<platform::Window> make_main_window(platform::WindowHost& host, const std::shared_ptr<WindowApi>& api) {
    platform::WindowCoreOptions rules;
    rules.operations = api->bridge_operations();
    rules.server_origin = [api] { return platform::origin_of(api->shown_server()); };
    rules.open_in_browser = [](const std::string& url) { platform::open_in_browser(url); };
    // When the server stops answering later, the window shows the offline page instead of the engine's
    // error page, and "Try again" works as it does after an offline start.
    rules.offline_page = [] { return offline_page(server_url()); };
    // A clicked notification brings the window forward as the relay does.
    rules.focus = [api] { api->focus(); };
    rules.open_folder = [](const std::filesystem::path& folder) { platform::open_folder(folder); };
    rules.zoom_file = data_dir() / "zoom.txt";
    auto core = std::make_shared<platform::WindowCore>(std::move(rules), host.gui());

    platform::WindowOptions options;
    options.title = std::string(APP_NAME);
    options.width = WINDOW_WIDTH;
    options.height = WINDOW_HEIGHT;
    options.min_width = WINDOW_MIN_WIDTH;
    options.min_height = WINDOW_MIN_HEIGHT;
    auto window = core->open(host, std::move(options));
    // The window is the bridge object's before anything may call `focus`: the relay may do so at once.
    api->set_window(window);
    return window;
}

void open_first_page(platform::Window& window, const std::shared_ptr<WindowApi>& api, const std::string& address,
                     const std::optional<nlohmann::json>& health_answer, const RelayStarter& start_relay) {
    if (!health_answer) return window.load_html(offline_page(address));
    window.load_url(address + std::string(APP_PATH));
    start_relay(address, *health_answer, [api] { api->focus(); });
}

int start(int argc, char** argv) {
    platform::set_run_context(platform::context_from_process(argc, argv));
    const auto& context = platform::run_context();
    // Before any other thread exists (the guard and the window host may start some).
    platform::http_global_init();

    if (context.packaged && hand_off_to_installation()) return 0;

    auto lock = acquire_instance();
    if (!lock) return 0;

    // The health probe runs while the window host and the web engine start: against a server across the
    // network its round trips then cost the start nothing. The thread is left behind if the start ends first.
    const std::string address = server_url();
    auto probe = std::make_shared<std::promise<std::optional<nlohmann::json>>>();
    auto answer_coming = probe->get_future();
    std::thread([probe, address] {
        try {
            probe->set_value(health(address));
        } catch (...) {
            probe->set_exception(std::current_exception());
        }
    }).detach();

    std::string why_not;
    auto host = platform::bring_up_window_host(why_not, {std::string(APP_NAME), std::string(WINDOW_CLASS)});
    if (!host) {
        // Shown in a message box where a program has no console (Windows, macOS). No reason: the host has
        // told the user itself.
        if (!why_not.empty()) message("Can't open a window: " + why_not);
        // Ends without waiting for the probe, which has no one to answer now.
        lock.reset();
        std::fflush(nullptr);
        std::_Exit(0);
    }

    try {
        platform::LoopOptions loop;
        loop.private_mode = false;
        loop.storage_path = (data_dir() / "webview").string();
        loop.user_agent = user_agent();
        loop.spelling_languages = platform::spelling_languages(locale_names());
        auto api = std::make_shared<WindowApi>(address);
        auto window = make_main_window(*host, api);
        host->prepare(loop);

        open_first_page(*window, api, address, answer_coming.get(), start_relay);
        lock->on_activate([api](const std::string& /*activation_token*/) { return api->bring_forward(); });
#ifndef _WIN32
        // Only the macOS backend shows menus.
        if (context.packaged && context.os == platform::Os::mac) loop.menus.push_back(mac_app_menu(window));
#endif
        host->run(loop);
    } catch (const std::exception& error) {
        message(error.what());
    }
    // The loop has returned: end at once, without clean-up, whatever other threads are doing.
    std::fflush(nullptr);
    std::_Exit(0);
}

}  // namespace pellwick::desktop
