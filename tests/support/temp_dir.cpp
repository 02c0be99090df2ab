/*
 * Gives tests scratch space and environment changes that undo themselves. TempDir makes a uniquely
 * named folder under the system temp directory and removes it, contents included, when destroyed.
 * ScopedEnv restores a variable's earlier value, or its absence, on destruction. Two helpers write
 * and read whole files as bytes.
 */
#include "tests/support/temp_dir.h"

#include <cstdlib>
#include <fstream>
#include <random>
#include <sstream>

namespace pellwick::test {

TempDir::TempDir() {
    std::random_device random;
    auto base = std::filesystem::temp_directory_path();
    for (;;) {
        // create_directory returns false when the name is already taken, so a clash just draws
        // another random number.
        auto candidate = base / ("pellwick-test-" + std::to_string(random()));
        if (std::filesystem::create_directory(candidate)) {
            path_ = candidate;
            return;
        }
    }
}

TempDir::~TempDir() {
    std::error_code ignored;
    // Tests may leave read-only folders behind; make them writable again before removing.
    for (auto it = std::filesystem::recursive_directory_iterator(path_, ignored);
         it != std::filesystem::recursive_directory_iterator(); it.increment(ignored)) {
        // Adding owner permissions lets remove_all enter and delete folders a test made read-only.
        // Errors are collected and ignored, so the destructor does not throw.
        std::filesystem::permissions(it->path(), std::filesystem::perms::owner_all,
                                     std::filesystem::perm_options::add, ignored);
    }
    std::filesystem::remove_all(path_, ignored);
}

ScopedEnv::ScopedEnv(std::string name, std::optional<std::string> value) : name_(std::move(name)) {
    // A variable that was unset stays apart from one that held a value, so the destructor can
    // unset it again.
    if (const char* old = std::getenv(name_.c_str())) previous_ = old;
#ifdef _WIN32
    _putenv_s(name_.c_str(), value ? value->c_str() : "");
#else
    if (value) setenv(name_.c_str(), value->c_str(), 1);
    else unsetenv(name_.c_str());
#endif
}

ScopedEnv::~ScopedEnv() {
#ifdef _WIN32
    _putenv_s(name_.c_str(), previous_ ? previous_->c_str() : "");
#else
    if (previous_) setenv(name_.c_str(), previous_->c_str(), 1);
    else unsetenv(name_.c_str());
#endif
}

void write_file(const std::filesystem::path& path, const std::string& content) {
    // trunc replaces earlier content, and binary writes the bytes exactly as given.
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out << content;
}

std::string read_file(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream content;
    content << in.rdbuf();
    return content.str();
}

}  // namespace pellwick::test
