#include "pellwick/desktop/saved_server.h"

#include <fstream>
#include <random>
#include <system_error>

#include "pellwick/desktop/app.h"
#include "pellwick/desktop/server.h"

namespace pellwick::desktop {
namespace {

// Writes through a temporary file in the same folder and renames it over the target, so that a crash
// never leaves a half-written address behind.
bool write_atomically(const std::filesystem::path& target, const std::string& content) {
    std::random_device random;
    auto temporary = target;
    temporary += ".tmp-" + std::to_string(random());
    {
        std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
        out << content;
        out.close();
        if (out.fail()) {
            std::error_code ignored;
            std::filesystem::remove(temporary, ignored);
            return false;
        }
    }
    std::error_code error;
    std::filesystem::rename(temporary, target, error);
    if (error) std::filesystem::remove(temporary, error);
    return !error;
}

}  // namespace

void remember_server_choice(const std::string& address) {
    try {
        const auto file = saved_server_file();
        auto build_address = bundled_server();
        if (build_address.empty()) build_address = std::string(DEFAULT_SERVER);
        if (address == build_address) {
            std::error_code ignored;
            std::filesystem::remove(file, ignored);
        } else {
            write_atomically(file, address);
        }
    } catch (const std::exception&) {
        // No data folder: the choice simply isn't kept.
    }
}

}  // namespace pellwick::desktop
