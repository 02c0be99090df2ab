// Runs the uninstall as its own process, as the installed program does with "--uninstall": the user
// answers Yes, and keeps the closing message open for $RUNNER_TELL_MS milliseconds.
#include <windows.h>

#include <chrono>
#include <cstdlib>
#include <string>
#include <thread>

#include "pellwick/desktop_install/dialogs.h"
#include "pellwick/desktop_install/uninstall.h"
#include "pellwick/platform/run_context.h"

int main(int argc, char** argv) {
    using namespace pellwick;
    auto context = platform::context_from_process(argc, argv);
    context.packaged = true;
    platform::set_run_context(context);
    const char* hold = std::getenv("RUNNER_TELL_MS");
    desktop_install::detail::set_message_box([hold](const std::string&, unsigned style) {
        if (style & MB_YESNO) return IDYES;
        if (hold) std::this_thread::sleep_for(std::chrono::milliseconds(std::stol(hold)));
        return IDOK;
    });
    desktop_install::uninstall();
    return 0;
}
