#include "pellwick/desktop/startup.h"

#include <cstdio>
#include <cstdlib>
#include <exception>
#include <iostream>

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
#include "pellwick/platform/run_context.h"
#include "pellwick/platform/window_host.h"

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

int start(int argc, char** argv) {
    platform::set_run_context(platform::context_from_process(argc, argv));
    const auto& context = platform::run_context();
    // Before any other thread exists (the guard and the window host may start some).
    platform::http_global_init();

    if (context.packaged && hand_off_to_installation()) return 0;

    auto lock = acquire_instance();
    if (!lock) return 0;

    std::string why_not;
    auto host = platform::bring_up_window_host(why_not);
    if (!host) {
        std::cerr << "[" << APP_NAME << "] Can't open a window: " << why_not << "\n";
        return 0;
    }

    const std::string address = server_url();
    auto api = std::make_shared<WindowApi>(address);
    const auto answer = health(address);
    if (answer) start_relay(address, *answer, [api] { api->focus(); });

    platform::WindowOptions window_options;
    window_options.title = std::string(APP_NAME);
    if (answer) {
        window_options.url = address + std::string(APP_PATH);
    } else {
        window_options.html = offline_page(address);
    }
    window_options.width = WINDOW_WIDTH;
    window_options.height = WINDOW_HEIGHT;
    window_options.min_width = WINDOW_MIN_WIDTH;
    window_options.min_height = WINDOW_MIN_HEIGHT;
    window_options.bridge = api.get();
    // When the server stops answering later, the window shows the offline page instead of the engine's
    // error page, and "Try again" works as it does after an offline start.
    auto shown_window = std::make_shared<std::weak_ptr<platform::Window>>();
    window_options.on_load_failed = [shown_window](const std::string&) {
        if (auto window = shown_window->lock()) window->load_html(offline_page(server_url()));
    };

    try {
        auto window = host->create_window(window_options);
        *shown_window = window;
        api->set_window(window);
        lock->on_activate([api](const std::string& /*activation_token*/) { return api->bring_forward(); });

        platform::LoopOptions loop;
#ifndef _WIN32
        if (context.packaged && context.os == platform::Os::mac) loop.menus.push_back(mac_app_menu(window));
#endif
        loop.private_mode = false;
        loop.storage_path = (data_dir() / "webview").string();
        loop.user_agent = user_agent();
        host->run(loop);
    } catch (const std::exception& error) {
        std::cerr << "[" << APP_NAME << "] " << error.what() << "\n";
    }
    // The loop has returned: end at once, without clean-up, whatever other threads are doing.
    std::fflush(nullptr);
    std::_Exit(0);
}

}  // namespace pellwick::desktop
