#include "tests/windows/message_boxes.h"

#include <chrono>

#include "pellwick/platform/win32.h"

namespace pellwick::test {
namespace {

constexpr const wchar_t* BOX_CLASS = L"#32770";
constexpr int BOX_TEXT = 0xFFFF;  // the message box's static text control

}  // namespace

BoxAnswerer::BoxAnswerer(int button) : button_(button) {
    thread_ = std::thread([this] {
        HWND answered = nullptr;
        while (!stop_) {
            HWND box = FindWindowW(BOX_CLASS, L"Velmora Tallyfold");
            if (box && box != answered && IsWindowVisible(box)) {
                wchar_t text[1024]{};
                GetDlgItemTextW(box, BOX_TEXT, text, 1024);
                {
                    std::lock_guard lock(mutex_);
                    texts_.push_back(platform::win32::narrow(text));
                }
                PostMessageW(box, WM_COMMAND, MAKEWPARAM(button_, BN_CLICKED), 0);
                answered = box;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(100));
        }
    });
}

BoxAnswerer::~BoxAnswerer() {
    stop_ = true;
    thread_.join();
}

std::vector<std::string> BoxAnswerer::texts() const {
    std::lock_guard lock(mutex_);
    return texts_;
}

}  // namespace pellwick::test
