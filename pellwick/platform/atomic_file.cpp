/*
 * Writes the content to a randomly named temporary file beside the target, then renames it over
 * the target; a failed write removes the temporary and returns false.
 */
#include "pellwick/platform/atomic_file.h"

#include <fstream>
#include <random>
#include <system_error>

namespace pellwick::platform {

bool write_file_atomically(const std::filesystem::path& target, const std::string& content) {
    std::random_device random;
    auto temporary = target;
    // The temporary sits beside the target so the rename stays on one file system; the random
    // suffix keeps concurrent writers apart.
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

}  // namespace pellwick::platform
