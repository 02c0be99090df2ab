#include "pellwick/desktop_install_mac/copy_tree.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>

namespace pellwick::desktop_install_mac::detail {
namespace fs = std::filesystem;
namespace {

std::string failure(const std::error_code& error, const fs::path& path) {
    return error.message() + ": " + path.string();
}

std::error_code last_error() { return {errno, std::generic_category()}; }

// Gives `to` the permission bits, flags and times of the entry described by `info`.
std::error_code copy_metadata(const struct stat& info, const fs::path& to) {
    if (::chmod(to.c_str(), info.st_mode & 07777) != 0) return last_error();
#ifdef __APPLE__
    if (::chflags(to.c_str(), info.st_flags) != 0) return last_error();
    const struct timespec times[2] = {info.st_atimespec, info.st_mtimespec};
#else
    const struct timespec times[2] = {info.st_atim, info.st_mtim};
#endif
    if (::utimensat(AT_FDCWD, to.c_str(), times, 0) != 0) return last_error();
    return {};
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
        if (!error) error = copy_metadata(info, to);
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
        if (auto metadata_error = copy_metadata(info, to)) failures.push_back(failure(metadata_error, to));
    } else {
        failures.push_back(failure(std::make_error_code(std::errc::not_supported), from));
    }
}

}  // namespace

std::vector<std::string> copy_tree(const fs::path& from, const fs::path& to) {
    std::vector<std::string> failures;
    copy_entry(from, to, failures);
    return failures;
}

void remove_tree_best_effort(const fs::path& path) {
    std::error_code error;
    const auto status = fs::symlink_status(path, error);
    if (error) return;
    if (fs::is_directory(status)) {
        for (fs::directory_iterator it(path, error), end; !error && it != end; it.increment(error)) {
            remove_tree_best_effort(it->path());
        }
    }
    fs::remove(path, error);
}

}  // namespace pellwick::desktop_install_mac::detail
