#pragma once
// Holds a file open with no sharing, as a virus scanner or a closing browser process does.
#include <windows.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "pellwick/platform/win32.h"

namespace pellwick::test {

class HeldFile {
  public:
    explicit HeldFile(const std::filesystem::path& path)
        : handle_(CreateFileW(path.c_str(), GENERIC_READ, 0, nullptr, OPEN_ALWAYS, FILE_ATTRIBUTE_NORMAL,
                              nullptr)) {}
    // Lets go after `after`, from a thread of its own.
    void release_after(std::chrono::milliseconds after) {
        releaser_ = std::thread([this, after] {
            std::this_thread::sleep_for(after);
            handle_.reset();
        });
    }
    ~HeldFile() {
        if (releaser_.joinable()) releaser_.join();
    }
    bool held() const { return handle_.get() != INVALID_HANDLE_VALUE; }

  private:
    platform::win32::unique_handle handle_;
    std::thread releaser_;
};

}  // namespace pellwick::test
