// The single-instance guard on Windows: the named mutex.
#include "pellwick/desktop/instance.h"

#include <windows.h>

#include <chrono>

#include "pellwick/desktop/app.h"
#include "pellwick/platform/win32.h"
#include "tests/windows/message_boxes.h"
#include "tests/windows/profile.h"

namespace pellwick::desktop {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using platform::win32::unique_handle;
using platform::win32::widen;
using unique_window = platform::unique_handle<HWND__, DestroyWindow>;

TEST(SingleInstance, TheFirstHoldsTheMutexAndASecondGetsNothing) {
    auto first = detail::single_instance_in({});
    ASSERT_TRUE(first);
    const unique_handle probe(OpenMutexW(SYNCHRONIZE, FALSE, widen(MUTEX_NAME).c_str()));
    EXPECT_TRUE(probe) << "the mutex exists while the first copy runs";
    EXPECT_FALSE(detail::single_instance_in({})) << "another copy holds it (183)";
    first.reset();
}

// Another kind of object under the mutex's name: CreateMutexW fails, and the start runs unguarded.
TEST(SingleInstance, AMutexThatCantBeMadeLetsTheStartRunUnguarded) {
    const unique_handle squatter(CreateEventW(nullptr, TRUE, FALSE, widen(MUTEX_NAME).c_str()));
    ASSERT_TRUE(squatter);
    EXPECT_TRUE(detail::single_instance_in({}));
    EXPECT_TRUE(detail::single_instance_in({}));
}

// The first copy runs, but its window is hidden (it is closing): the second one finds none to bring
// forward, tries until the wait is over, and then tells the user in an information box.
TEST(SingleInstance, ASecondCopyThatFindsNoWindowTellsTheUserAfterTheWait) {
    auto first = detail::single_instance_in({});
    ASSERT_TRUE(first);
    const unique_window closing(CreateWindowExW(0, L"STATIC", widen(APP_NAME).c_str(), WS_POPUP, 0, 0, 100,
                                                100, nullptr, nullptr, nullptr, nullptr));
    ASSERT_TRUE(closing);
    test::BoxAnswerer person(IDOK);
    const auto start = Clock::now();
    EXPECT_FALSE(detail::acquire_instance_in({}, 2s));
    EXPECT_GE(Clock::now() - start, 2s);
    const auto boxes = person.boxes();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "Velmora Tallyfold is still closing. Please try again in a moment.");
    EXPECT_EQ(boxes[0].style, unsigned(MB_OK | MB_ICONINFORMATION));
}

}  // namespace
}  // namespace pellwick::desktop
