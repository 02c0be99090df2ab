#include "pellwick/desktop_install/sign_in.h"

#include <windows.h>

#include <thread>
#include <vector>

#include "pellwick/desktop_install/constants.h"
#include "pellwick/desktop_install/locations.h"

namespace pellwick::desktop_install {
namespace {

// True when the entry is gone afterwards; a missing entry counts as deleted.
bool delete_entry(const std::filesystem::path& entry) {
    const DWORD attributes = GetFileAttributesW(entry.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) {
        const DWORD code = GetLastError();
        return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND;
    }
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) {
        std::error_code error;
        std::filesystem::remove_all(entry, error);
        return !error && GetFileAttributesW(entry.c_str()) == INVALID_FILE_ATTRIBUTES;
    }
    return DeleteFileW(entry.c_str()) != 0;
}

}  // namespace

bool forget_sign_in(std::chrono::duration<double> wait) {
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::duration_cast<std::chrono::steady_clock::duration>(wait);
    const auto folder = data_dir();
    for (;;) {
        bool left = false;
        for (auto part : SIGN_IN_PARTS) {
            if (!delete_entry(folder / part)) left = true;
        }
        if (!left) return true;
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
}

namespace detail {

std::filesystem::path signed_out_mark() { return data_dir() / SIGNED_OUT_MARK; }

void reset_sign_in() {
    if (forget_sign_in()) DeleteFileW(signed_out_mark().c_str());
}

}  // namespace detail

}  // namespace pellwick::desktop_install
