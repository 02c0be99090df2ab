#include "pellwick/desktop_install_mac/copy_tree.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

#ifdef __linux__
#include <linux/fs.h>
#include <sys/ioctl.h>

#include "pellwick/platform/unique_fd.h"
#endif

namespace pellwick::desktop_install_mac::detail {
namespace fs = std::filesystem;
namespace {

std::string failure(const std::error_code& error, const fs::path& path) {
    return error.message() + ": " + path.string();
}

std::error_code last_error() { return {errno, std::generic_category()}; }

// File flags: the system's own on macOS; on Linux, where the installer's logic is tested, the inode
// flags that play their part (immutable, append-only). Only regular files and folders carry them here.
#ifdef __APPLE__
// The flags that forbid changing or removing an entry.
constexpr unsigned LOCKING_FLAGS = UF_IMMUTABLE | UF_APPEND | SF_IMMUTABLE | SF_APPEND;

// A compressed file's data lives in an extended attribute, which a copy leaves behind: the copy holds the
// data itself and must not claim to be compressed.
unsigned file_flags(const struct stat& info, const fs::path&) { return info.st_flags & ~UF_COMPRESSED; }

std::error_code set_file_flags(const fs::path& path, unsigned flags) {
    return ::lchflags(path.c_str(), flags) == 0 ? std::error_code() : last_error();
}
#else
constexpr unsigned LOCKING_FLAGS = FS_IMMUTABLE_FL | FS_APPEND_FL;
// What a copy keeps of its source's inode flags; the others belong to the file system that holds it.
constexpr unsigned COPIED_FLAGS = LOCKING_FLAGS | FS_NODUMP_FL | FS_NOATIME_FL;

platform::UniqueFd open_for_flags(const fs::path& path) {
    return platform::UniqueFd(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
}

unsigned file_flags(const struct stat&, const fs::path& path) {
    const auto file = open_for_flags(path);
    int flags = 0;
    if (!file || ::ioctl(file.get(), FS_IOC_GETFLAGS, &flags) != 0) return 0;  // none to keep
    return static_cast<unsigned>(flags) & COPIED_FLAGS;
}

std::error_code set_file_flags(const fs::path& path, unsigned flags) {
    const auto file = open_for_flags(path);
    int current = 0;
    if (!file || ::ioctl(file.get(), FS_IOC_GETFLAGS, &current) != 0) {
        // A file system without inode flags can only hold an entry that has none.
        return flags == 0 ? std::error_code() : last_error();
    }
    const int wanted = static_cast<int>((static_cast<unsigned>(current) & ~COPIED_FLAGS) | flags);
    if (wanted == current) return {};
    return ::ioctl(file.get(), FS_IOC_SETFLAGS, &wanted) == 0 ? std::error_code() : last_error();
}
#endif

// Gives `to` the permission bits, times and flags of `from`, described by `info`. The flags come last:
// an entry made immutable takes no further change, its times included.
std::error_code copy_metadata(const struct stat& info, const fs::path& from, const fs::path& to) {
    if (::chmod(to.c_str(), info.st_mode & 07777) != 0) return last_error();
#ifdef __APPLE__
    const struct timespec times[2] = {info.st_atimespec, info.st_mtimespec};
#else
    const struct timespec times[2] = {info.st_atim, info.st_mtim};
#endif
    if (::utimensat(AT_FDCWD, to.c_str(), times, 0) != 0) return last_error();
    return set_file_flags(to, file_flags(info, from));
}

void copy_entry(const fs::path& from, const fs::path& to, std::vector<std::string>& failures) {
    struct stat info {};
    if (::lstat(from.c_str(), &info) != 0) {
        failures.push_back(failure(last_error(), from));
        return;
    }
    std::error_code error;
    if (S_ISLNK(info.st_mode)) {
        fs::create_symlink(fs::read_symlink(from, error), to, error);
        if (error) failures.push_back(failure(error, to));
    } else if (S_ISREG(info.st_mode)) {
        fs::copy_file(from, to, fs::copy_options::none, error);
        if (!error) error = copy_metadata(info, from, to);
        if (error) failures.push_back(failure(error, to));
    } else if (S_ISDIR(info.st_mode)) {
        if (!fs::create_directory(to, error)) {
            if (!error) error = std::make_error_code(std::errc::file_exists);
            failures.push_back(failure(error, to));
            return;
        }
        for (fs::directory_iterator it(from, error), end; !error && it != end; it.increment(error)) {
            copy_entry(it->path(), to / it->path().filename(), failures);
        }
        if (error) failures.push_back(failure(error, from));
        // Last, once nothing more is written into it: a read-only folder and its times stay as they were.
        if (auto metadata_error = copy_metadata(info, from, to))
            failures.push_back(failure(metadata_error, to));
    } else {
        failures.push_back(failure(std::make_error_code(std::errc::not_supported), from));
    }
}

// Undoes what a copy keeps that stops its own removal: locking flags on any entry, and folders the owner
// may not write or read (a bundle's folders are often read-only, and a copy keeps their modes). Links are
// never followed. Failures are left for the removal to meet.
void make_removable(const fs::path& path) {
    struct stat info {};
    if (::lstat(path.c_str(), &info) != 0 || S_ISLNK(info.st_mode)) return;
    if (!S_ISREG(info.st_mode) && !S_ISDIR(info.st_mode)) return;
    if (const unsigned flags = file_flags(info, path); flags & LOCKING_FLAGS) {
        set_file_flags(path, flags & ~LOCKING_FLAGS);
    }
    if (!S_ISDIR(info.st_mode)) return;
    if ((info.st_mode & S_IRWXU) != S_IRWXU) ::chmod(path.c_str(), (info.st_mode & 07777) | S_IRWXU);
    std::error_code error;
    for (fs::directory_iterator it(path, error), end; !error && it != end; it.increment(error)) {
        make_removable(it->path());
    }
}

void remove_entries_best_effort(const fs::path& path) {
    std::error_code error;
    const auto status = fs::symlink_status(path, error);
    if (error) return;
    if (fs::is_directory(status)) {
        for (fs::directory_iterator it(path, error), end; !error && it != end; it.increment(error)) {
            remove_entries_best_effort(it->path());
        }
    }
    fs::remove(path, error);
}

}  // namespace

std::vector<std::string> copy_tree(const fs::path& from, const fs::path& to) {
    std::vector<std::string> failures;
    copy_entry(from, to, failures);
    return failures;
}

std::error_code remove_tree(const fs::path& path) {
    make_removable(path);
    std::error_code error;
    fs::remove_all(path, error);
    return error;
}

void remove_tree_best_effort(const fs::path& path) {
    make_removable(path);
    remove_entries_best_effort(path);
}

}  // namespace pellwick::desktop_install_mac::detail
