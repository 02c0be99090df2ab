/*
 * Wraps platform::run_and_wait so that only a failure to start the program becomes an exception.
 */
#include "pellwick/desktop_install_mac/commands.h"

#include <system_error>

namespace pellwick::desktop_install_mac::detail {

platform::RunResult run_command(const std::string& program, const std::vector<std::string>& args,
                                const std::string& input) {
    auto result = platform::run_and_wait(program, args, input);
    // start_error is read as an errno value.
    if (result.start_error != 0) {
        throw std::system_error(result.start_error, std::generic_category(), "can't start " + program);
    }
    return result;
}

}  // namespace pellwick::desktop_install_mac::detail
