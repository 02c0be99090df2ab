/*
 * Implements BoxAnswerer and the helpers that read a box back. Every 100 ms its thread looks for a
 * visible dialog window carrying the app's caption. It records the box's text and the style that
 * shown_style infers from the box's buttons and icon, then posts a click of the chosen button. The
 * destructor sets stop_ and joins, so it can wait up to one polling interval.
 */
#include "tests/windows/message_boxes.h"

#include <chrono>

#include "pellwick/platform/win32.h"

namespace pellwick::test {
namespace {

// The window class Windows gives to dialog boxes, message boxes among them.
constexpr const wchar_t* BOX_CLASS = L"#32770";
constexpr int BOX_TEXT = 0xFFFF;  // the message box's static text control

// The icon a box shows: the image of its one icon control, or none.
HICON shown_icon(HWND box) {
    // Walks the box's child windows in order; SS_TYPEMASK isolates the static control's type, and
    // the first icon control holding an image wins.
    for (HWND child = GetWindow(box, GW_CHILD); child; child = GetWindow(child, GW_HWNDNEXT)) {
        if ((GetWindowLongW(child, GWL_STYLE) & SS_TYPEMASK) != SS_ICON) continue;
        if (auto icon = reinterpret_cast<HICON>(SendMessageW(child, STM_GETICON, 0, 0))) return icon;
    }
    return nullptr;
}

// The style that makes the buttons and the icon the box shows.
unsigned shown_style(HWND box) {
    const auto has = [box](int button) { return GetDlgItem(box, button) != nullptr; };
    unsigned style = 0;
    // Yes and No together decide first, with Cancel choosing between the two Yes/No styles; any
    // other set of buttons leaves 0, which is MB_OK.
    if (has(IDYES) && has(IDNO))
        style = has(IDCANCEL) ? MB_YESNOCANCEL : MB_YESNO;
    else if (has(IDOK))
        style = has(IDCANCEL) ? MB_OKCANCEL : MB_OK;
    const HICON icon = shown_icon(box);
    const struct {
        LPCSTR system_icon;
        unsigned style;
    } icons[] = {{IDI_ERROR, MB_ICONERROR},
                 {IDI_QUESTION, MB_ICONQUESTION},
                 {IDI_WARNING, MB_ICONWARNING},
                 {IDI_INFORMATION, MB_ICONINFORMATION}};
    for (const auto& [system_icon, icon_style] : icons)
        if (icon && icon == LoadIconA(nullptr, system_icon)) style |= icon_style;
    return style;
}

}  // namespace

BoxAnswerer::BoxAnswerer(int button) : button_(button) {
    thread_ = std::thread([this] {
        HWND answered = nullptr;
        while (!stop_) {
            HWND box = FindWindowW(BOX_CLASS, L"Velmora Tallyfold");
            // The posted click takes effect later, so the same window can still be found on the
            // next poll; answered prevents a second record and a second click.
            if (box && box != answered && IsWindowVisible(box)) {
                wchar_t text[1024]{};
                GetDlgItemTextW(box, BOX_TEXT, text, 1024);
                const unsigned style = shown_style(box);
                {
                    std::lock_guard lock(mutex_);
                    boxes_.push_back({platform::win32::narrow(text), style});
                }
                // Posts rather than sends, so this thread never waits on the box's owner while the
                // box closes.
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
    std::vector<std::string> texts;
    for (const auto& box : boxes()) texts.push_back(box.text);
    return texts;
}

std::vector<Box> BoxAnswerer::boxes() const {
    std::lock_guard lock(mutex_);
    return boxes_;
}

}  // namespace pellwick::test
