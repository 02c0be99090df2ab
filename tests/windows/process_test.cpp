// Programs run for their output (PowerShell): how they are stopped at the time limit.
#include "pellwick/platform/process_win32.h"

#include <windows.h>

#include <chrono>

#include "pellwick/platform/win32.h"
#include "tests/windows/profile.h"

namespace pellwick::platform::win32 {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

class RunCaptured : public test::WindowsProfile {};

// At the limit the whole tree goes, a grandchild that holds the output pipe too, and the call returns.
TEST_F(RunCaptured, AtTheLimitTheProgramAndWhatItStartedAreStopped) {
    test::ScopedEnv spawn("FAKE_POWERSHELL_SPAWN", "1"), sleep("FAKE_POWERSHELL_SLEEP_MS", "600000");
    const auto start = Clock::now();
    try {
        run_captured({L"powershell", L"-Command", L"x"}, CREATE_NO_WINDOW, 3s);
        FAIL() << "no failure";
    } catch (const WindowsError& error) {
        EXPECT_EQ(error.code().value(), WAIT_TIMEOUT);
        EXPECT_NE(std::string(error.what()).find("still ran after 3 s and was stopped"), std::string::npos)
            << error.what();
    }
    EXPECT_GE(Clock::now() - start, 3s);
    EXPECT_LT(Clock::now() - start, 30s);

    ASSERT_EQ(powershell_calls().size(), 2u) << "the program and its grandchild";
    EXPECT_TRUE(powershells_ended(10s));
}

}  // namespace
}  // namespace pellwick::platform::win32
