/*
 * Deletes the saved sign-in's entries from the data folder, trying again until a deadline.
 * remove_folder lists a folder with FindFirstFileW and FindNextFileW and deletes depth first,
 * removing each junction or symbolic link as an entry without entering it. delete_entry picks
 * file, folder or link removal from the entry's attributes. forget_sign_in makes passes over
 * SIGN_IN_PARTS every 0.5 s, and reset_sign_in deletes the signed-out mark only after a pass that
 * left nothing.
 */
#include "pellwick/desktop_install/sign_in.h"

#include <windows.h>

#include <thread>
#include <vector>

#include "pellwick/desktop_install/constants.h"
#include "pellwick/desktop_install/locations.h"
#include "pellwick/platform/win32.h"

namespace pellwick::desktop_install {
namespace {

// An entry that is already gone counts as removed, so a later pass after a partial one can still
// succeed.
bool missing(DWORD code) { return code == ERROR_FILE_NOT_FOUND || code == ERROR_PATH_NOT_FOUND; }

// Removes a folder with all it holds. A link (a junction or symbolic link) is removed itself, never
// followed: what it points to belongs to someone else. True when the folder is gone.
bool remove_folder(const std::filesystem::path& folder) {
    WIN32_FIND_DATAW found;
    const platform::unique_value_handle<HANDLE, FindClose, platform::win32::no_handle> search(
        FindFirstFileW((folder / L"*").c_str(), &found));
    // When the listing can't be opened, the answer is false and the folder itself is not tried.
    bool all_gone = static_cast<bool>(search);
    if (search) {
        do {
            const std::wstring_view name = found.cFileName;
            if (name == L"." || name == L"..") continue;
            const auto entry = folder / found.cFileName;
            const bool is_folder = found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY;
            const bool is_link = found.dwFileAttributes & FILE_ATTRIBUTE_REPARSE_POINT;
            bool gone = false;
            if (is_folder && !is_link) {
                gone = remove_folder(entry);
            } else if (is_folder) {
                gone = RemoveDirectoryW(entry.c_str()) || missing(GetLastError());
            } else {
                gone = DeleteFileW(entry.c_str()) || missing(GetLastError());
            }
            // A failed entry is only noted; the rest of the folder is still removed.
            all_gone = all_gone && gone;
        } while (FindNextFileW(search.get(), &found));
    }
    // RemoveDirectoryW needs an empty folder, so it is tried only when every entry went.
    return all_gone && (RemoveDirectoryW(folder.c_str()) || missing(GetLastError()));
}

// True when the entry is gone afterwards; a missing entry counts as deleted.
bool delete_entry(const std::filesystem::path& entry) {
    const DWORD attributes = GetFileAttributesW(entry.c_str());
    if (attributes == INVALID_FILE_ATTRIBUTES) return missing(GetLastError());
    if (attributes & FILE_ATTRIBUTE_REPARSE_POINT) {
        return (attributes & FILE_ATTRIBUTE_DIRECTORY) ? RemoveDirectoryW(entry.c_str()) != 0
                                                       : DeleteFileW(entry.c_str()) != 0;
    }
    if (attributes & FILE_ATTRIBUTE_DIRECTORY) return remove_folder(entry);
    return DeleteFileW(entry.c_str()) != 0;
}

}  // namespace

bool forget_sign_in(std::chrono::duration<double> wait) {
    // The deadline is set once. A wait of zero still makes one pass, and the default 10 s allows
    // about 20.
    const auto deadline = std::chrono::steady_clock::now() +
                          std::chrono::duration_cast<std::chrono::steady_clock::duration>(wait);
    const auto folder = data_dir();
    for (;;) {
        bool left = false;
        for (auto part : SIGN_IN_PARTS) {
            if (!delete_entry(folder / part)) left = true;
        }
        if (!left) return true;
        // The deadline is checked after each pass, so at least one attempt is always made.
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
    }
}

namespace detail {

std::filesystem::path signed_out_mark() { return data_dir() / SIGNED_OUT_MARK; }

void reset_sign_in() {
    // Uses the default 10 s wait. When an entry is left, the mark stays.
    if (forget_sign_in()) DeleteFileW(signed_out_mark().c_str());
}

}  // namespace detail

}  // namespace pellwick::desktop_install
