#pragma once
// The person in front of the screen, for message boxes of other processes (or this one's) that no test
// can inject: finds each box captioned with the app's name, reads its text and presses a button.
#include <windows.h>

#include <atomic>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace pellwick::test {

// A message box as the user saw it: its text and the MessageBoxW style (buttons and icon) it was shown with.
struct Box {
    std::string text;
    unsigned style;
};

class BoxAnswerer {
  public:
    // Answers every box with the button (IDNO, IDOK...), from a thread of its own, until destroyed.
    explicit BoxAnswerer(int button);
    ~BoxAnswerer();
    BoxAnswerer(const BoxAnswerer&) = delete;
    BoxAnswerer& operator=(const BoxAnswerer&) = delete;

    // The texts of the boxes answered so far.
    std::vector<std::string> texts() const;
    // The boxes answered so far. Their style is read back from the buttons and the icon they show; the
    // icon is recognised only in boxes of this process, which shares the system's icons with the box.
    std::vector<Box> boxes() const;

  private:
    int button_;
    std::atomic<bool> stop_ = false;
    mutable std::mutex mutex_;
    std::vector<Box> boxes_;
    std::thread thread_;
};

}  // namespace pellwick::test
