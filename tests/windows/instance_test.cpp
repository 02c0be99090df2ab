// The single-instance guard on Windows: the named mutex.
#include "pellwick/desktop/instance.h"

#include <windows.h>

#include "pellwick/desktop/app.h"
#include "pellwick/platform/win32.h"
#include "tests/windows/profile.h"

namespace pellwick::desktop {
namespace {

using platform::win32::unique_handle;
using platform::win32::widen;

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

}  // namespace
}  // namespace pellwick::desktop
