/*
 * Keeps or drops server.txt so that a saved address exists only when it differs from the one the
 * build would choose.
 */
#include "pellwick/desktop/saved_server.h"

#include <system_error>

#include "pellwick/desktop/app.h"
#include "pellwick/desktop/server.h"
#include "pellwick/platform/atomic_file.h"

namespace pellwick::desktop {

void remember_server_choice(const std::string& address) {
    try {
        // This can throw through data_dir when the data folder can't be created; the catch below
        // turns that into no change.
        const auto file = saved_server_file();
        auto build_address = bundled_server();
        if (build_address.empty()) build_address = std::string(DEFAULT_SERVER);
        // The comparison is exact text with no cleaning, so an address that only differs in form
        // from the build's is still written.
        if (address == build_address) {
            std::error_code ignored;
            std::filesystem::remove(file, ignored);
        } else {
            platform::write_file_atomically(file, address);
        }
    } catch (const std::exception&) {
        // No data folder: the choice simply isn't kept.
    }
}

}  // namespace pellwick::desktop
