// The guard across real processes: each start is an instance_probe process on a shared data folder.
#include <gtest/gtest.h>
#include <unistd.h>

#include "tests/support/piped_process.h"
#include "tests/support/temp_dir.h"

namespace pellwick::test {
namespace {

// What acquire prints on standard error when its wait ends while another process still holds the
// lock and never took the request to come forward.
constexpr const char* STILL_CLOSING =
    "[Velmora Tallyfold] Velmora Tallyfold is still closing. Please try again in a moment.\n";

// No activation token unless a test gives one.
const std::map<std::string, std::string> NO_TOKEN = {{"XDG_ACTIVATION_TOKEN", ""},
                                                     {"DESKTOP_STARTUP_ID", ""}};

// Each test gets a fresh temporary folder. start runs instance_probe on it, by default with both
// activation-token variables empty.
class Guard : public ::testing::Test {
  protected:
    std::unique_ptr<PipedProcess> start(std::vector<std::string> args,
                                        std::map<std::string, std::string> environment = NO_TOKEN) {
        // The folder goes first because instance_probe reads argv[1] as the folder and argv[2] as
        // the mode.
        args.insert(args.begin(), folder_.path().string());
        return std::make_unique<PipedProcess>(built_program("instance_probe"), args, environment);
    }
    TempDir folder_;
};

// The race is repeated ten times. Two holders started together must split into exactly one
// "locked" and one "busy".
TEST_F(Guard, OfTwoStartsAtOnceExactlyOneHoldsTheLock) {
    for (int round = 0; round < 10; ++round) {
        auto first = start({"hold"});
        auto second = start({"hold"});
        const auto a = first->read_line();
        const auto b = second->read_line();
        ASSERT_TRUE(a && b) << "round " << round;
        // Each comparison counts as 0 or 1, so the sum is 1 only when exactly one process won.
        EXPECT_EQ((*a == "locked") + (*b == "locked"), 1) << "round " << round << ": " << *a << ", " << *b;
        EXPECT_EQ((*a == "busy") + (*b == "busy"), 1) << "round " << round;
        first->close_input();
        second->close_input();
        EXPECT_EQ(first->wait(), 0);
        EXPECT_EQ(second->wait(), 0);
    }
}

// The killed holder's lock file stays on disk, yet an acquire with no wait gets the lock at once
// and prints nothing on standard error.
TEST_F(Guard, AKilledHolderLeavesNothingThatBlocks) {
    auto holder = start({"hold"});
    ASSERT_EQ(holder->read_line(), "locked");
    holder->kill_now();
    holder->wait();
    ASSERT_TRUE(std::filesystem::exists(folder_ / ".instance.lock"));

    auto next = start({"acquire", "0"});
    EXPECT_EQ(next->read_line(), "locked");
    EXPECT_EQ(next->error_output(), "");
}

// The holder never answers. An acquire given 1500 ms prints "ended" and the closing message, and
// only after the full wait.
TEST_F(Guard, WithNoAnsweringCopyTheStartWaitsThenSaysSoOnStandardError) {
    auto holder = start({"hold-starting"});
    ASSERT_EQ(holder->read_line(), "locked");

    const auto began = std::chrono::steady_clock::now();
    auto late = start({"acquire", "1500"});
    EXPECT_EQ(late->read_line(), "ended");
    EXPECT_EQ(late->wait(), 0);
    // The message comes only after a failed try at or past the deadline.
    EXPECT_GE(std::chrono::steady_clock::now() - began, std::chrono::milliseconds(1500));
    EXPECT_EQ(late->error_output(), STILL_CLOSING);
}

// hold-stalled answers only after more than ACTIVATION_ANSWER_TIME. The acquire must still end
// after at least 1.5 s but under 4.5 s, so each try is cut to the time left.
TEST_F(Guard, ATryThatWaitsForAnAnswerDoesNotStretchTheWait) {
    auto holder = start({"hold-stalled"});
    ASSERT_EQ(holder->read_line(), "locked");

    // The holder answers only after ACTIVATION_ANSWER_TIME (5 s): the wait of 1.5 s must end first.
    const auto began = std::chrono::steady_clock::now();
    auto late = start({"acquire", "1500"});
    EXPECT_EQ(late->read_line(), "ended");
    EXPECT_EQ(late->wait(), 0);
    const auto waited = std::chrono::steady_clock::now() - began;
    EXPECT_GE(waited, std::chrono::milliseconds(1500));
    EXPECT_LT(waited, std::chrono::milliseconds(4500)) << "the try was not cut to what was left of the wait";
    EXPECT_EQ(late->error_output(), STILL_CLOSING);
    // The holder still has its input open and a stalled answer pending, so it is killed instead of
    // waiting for it.
    holder->kill_now();
    holder->wait();
}

// Closing the holder's input releases its lock. The acquire, still inside its 15 s wait, then
// takes the lock with nothing on standard error.
TEST_F(Guard, AStartThatWaitsTakesTheLockOnceTheHolderEnds) {
    auto holder = start({"hold-starting"});
    ASSERT_EQ(holder->read_line(), "locked");
    auto late = start({"acquire", "15000"});
    holder->close_input();
    EXPECT_EQ(holder->wait(), 0);
    EXPECT_EQ(late->read_line(), "locked");
    EXPECT_EQ(late->error_output(), "");
}

// XDG_ACTIVATION_TOKEN is preferred, DESKTOP_STARTUP_ID is used when the first is empty, and a
// value with blanks or control characters is passed on as empty.
TEST_F(Guard, ASecondStartBringsTheRunningCopyForwardWithItsActivationToken) {
    struct Case {
        std::map<std::string, std::string> environment;
        std::string token;
    };
    const Case cases[] = {
        {NO_TOKEN, ""},
        {{{"XDG_ACTIVATION_TOKEN", "wayland-42"}, {"DESKTOP_STARTUP_ID", "x11_TIME7"}}, "wayland-42"},
        {{{"XDG_ACTIVATION_TOKEN", ""}, {"DESKTOP_STARTUP_ID", "x11_TIME7"}}, "x11_TIME7"},
        // Not a token: blanks and control characters never reach the window.
        {{{"XDG_ACTIVATION_TOKEN", "a b\nactivate evil"}, {"DESKTOP_STARTUP_ID", ""}}, ""},
    };
    auto holder = start({"hold"});
    ASSERT_EQ(holder->read_line(), "locked");
    for (const auto& c : cases) {
        auto second = start({"acquire", "15000"}, c.environment);
        EXPECT_EQ(second->read_line(), "ended");
        EXPECT_EQ(second->wait(), 0);
        EXPECT_EQ(second->error_output(), "");
        // An empty token gives "activated " with a trailing space.
        EXPECT_EQ(holder->read_line(), "activated " + c.token);
    }
}

// Asking as user 65534 uses setuid and so needs root. The other user gets "not shown" and causes
// no activation.
TEST_F(Guard, OnlyTheSameUserMayBringTheWindowForward) {
    if (geteuid() != 0) GTEST_SKIP() << "needs root to ask as another user";
    auto holder = start({"hold"});
    ASSERT_EQ(holder->read_line(), "locked");

    auto stranger = start({"ask", "65534"});
    EXPECT_EQ(stranger->read_line(), "not shown");
    auto owner = start({"ask"});
    EXPECT_EQ(owner->read_line(), "shown");
    // Only the owner's request reached the window.
    EXPECT_EQ(holder->read_line(), "activated ");
    holder->close_input();
    holder->wait();
    // Once the holder has exited there is no further line, so the stranger's request never
    // produced one.
    EXPECT_EQ(holder->read_line(std::chrono::milliseconds(200)), std::nullopt);
}

// A directory at the lock path can't be opened as a lock file, yet acquire still reports "locked"
// and runs.
TEST_F(Guard, ALockFileThatCantBeOpenedLetsTheStartRunUnguarded) {
    std::filesystem::create_directory(folder_ / ".instance.lock");
    auto lone = start({"acquire", "0"});
    EXPECT_EQ(lone->read_line(), "locked");
}

}  // namespace
}  // namespace pellwick::test
