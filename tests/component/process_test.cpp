// Starting real programs: sh, cat, true.
#include "pellwick/platform/process.h"

#include <gtest/gtest.h>
#include <unistd.h>

#include <chrono>
#include <fstream>
#include <sstream>
#include <system_error>
#include <thread>

#include "tests/support/temp_dir.h"

namespace pellwick::platform {
namespace {

using namespace std::chrono_literals;

// Waits (up to a bound that only catches a hang) until a file has content.
std::string wait_for_file(const std::filesystem::path& path) {
    // Polls every 20 ms for the "done" line, which the script writes last, because the file may be
    // read while it is still partly written. An empty string at the deadline lets the later checks
    // fail instead of the test hanging.
    auto deadline = std::chrono::steady_clock::now() + 20s;
    while (std::chrono::steady_clock::now() < deadline) {
        std::ifstream in(path);
        std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (text.find("done") != std::string::npos) return text;
        std::this_thread::sleep_for(20ms);
    }
    return {};
}

// 100000 lines make about a megabyte, far more than a pipe holds. So run_and_wait must feed input
// and drain output at the same time, or both sides block.
TEST(RunAndWait, FeedsInputAndCapturesOutputLargerThanAPipe) {
    std::string input;
    for (int i = 0; i < 100000; ++i) input += "line " + std::to_string(i) + "\n";
    auto result = run_and_wait("cat", {}, input);
    EXPECT_EQ(result.exit_code, 0);
    EXPECT_EQ(result.start_error, 0);
    EXPECT_EQ(result.output, input);
}

// With sh -c, "sh" becomes $0 and the rest become "$@". printf ends each argument with "|", so the
// empty last argument gives the closing "||". "$HOME" and the quotes arrive unexpanded because no
// shell reads the argument list.
TEST(RunAndWait, PassesArgumentsAsTheyAreWithoutAShell) {
    auto result = run_and_wait("sh", {"-c", "printf '%s|' \"$@\"; echo oops >&2; exit 3", "sh", "a b",
                                      "$HOME", "it's \"quoted\"", ""});
    EXPECT_EQ(result.exit_code, 3);
    EXPECT_EQ(result.output, "a b|$HOME|it's \"quoted\"||");  // standard error is not mixed in
}

// true exits without reading, so writing the 4 MiB input meets a closed pipe, and the run must
// still end with the child's exit code.
TEST(RunAndWait, SurvivesAProgramThatIgnoresItsInput) {
    auto result = run_and_wait("true", {}, std::string(4 << 20, 'x'));
    EXPECT_EQ(result.exit_code, 0);
}

// An exit_code of -1 alone could also mean a timeout; start_error and timed_out tell the two
// apart.
TEST(RunAndWait, TellsAProgramThatCannotStart) {
    auto result = run_and_wait("pellwick-no-such-program", {"x"});
    EXPECT_EQ(result.exit_code, -1);
    EXPECT_EQ(result.start_error, ENOENT);
    EXPECT_FALSE(result.timed_out);
}

// exec keeps the shell's pid for sleep, so the printed pid is the process that was killed. kill
// with signal 0 also succeeds on an unreaped zombie, so a failure here shows the child was both
// killed and reaped.
TEST(RunAndWait, KillsAProgramAtTheTimeLimit) {
    // The child reports its pid, then hangs with its output open.
    auto result = run_and_wait("sh", {"-c", "echo $$; exec sleep 60"}, {}, 300ms);
    EXPECT_TRUE(result.timed_out);
    EXPECT_EQ(result.exit_code, -1);
    const pid_t pid = std::stoi(result.output);
    EXPECT_NE(::kill(pid, 0), 0) << "the child still runs";
}

// Closing standard output ends the output while the child still runs, so the time limit must still
// hold after that.
TEST(RunAndWait, KillsAProgramThatClosedItsOutputButRunsOn) {
    auto result = run_and_wait("sh", {"-c", "exec >&-; exec sleep 60"}, {}, 300ms);
    EXPECT_TRUE(result.timed_out);
}

// The script writes to "$0", which is the report path. Field 6 of /proc/<pid>/stat is the session
// id, which equals the pid only in a session leader. PWD is dropped because sh sets it itself, and
// sort puts ALSO before ONLY. The folder name has a space to show that it is passed whole.
TEST(StartDetached, RunsInItsFolderWithExactlyTheGivenEnvironmentInASessionOfItsOwn) {
    test::TempDir dir;
    auto work = dir / "work dir";
    std::filesystem::create_directory(work);
    auto report = dir / "report";
    start_detached("/bin/sh",
                   {"-c",
                    "{ pwd; env | grep -v '^PWD=' | sort; cut -d' ' -f6 /proc/$$/stat; echo $$; echo done; } "
                    "> \"$0\"",
                    report.string()},
                   work, {{"ONLY", "this one"}, {"ALSO", "a=b"}});
    std::istringstream lines(wait_for_file(report));
    std::string folder, first, second, session, pid;
    std::getline(lines, folder);
    std::getline(lines, first);
    std::getline(lines, second);
    std::getline(lines, session);
    std::getline(lines, pid);
    EXPECT_EQ(folder, work.string());
    EXPECT_EQ(first, "ALSO=a=b");
    EXPECT_EQ(second, "ONLY=this one");
    EXPECT_EQ(session, pid) << "the started program leads its own session";
}

// Both a missing program and a missing working folder reach the caller as exceptions rather than
// being lost in the child.
TEST(StartDetached, ThrowsWhenTheProgramCannotStart) {
    test::TempDir dir;
    EXPECT_THROW(start_detached(dir / "missing", {}, dir.path(), {}), std::system_error);
    EXPECT_THROW(start_detached("/bin/sh", {"-c", "true"}, dir / "no such folder", {}), std::system_error);
}

// The value holds '=' and a space, and it comes back whole after ScopedEnv set it, so the
// environment is read at call time.
TEST(Environment, CurrentEnvironmentSeesChanges) {
    test::ScopedEnv value("PELLWICK_PROCESS_TEST", "x=y z");
    EXPECT_EQ(current_environment().at("PELLWICK_PROCESS_TEST"), "x=y z");
}

TEST(OpenInBrowser, AnswersFalseWhenNothingTakesTheLink) {
    EXPECT_FALSE(open_in_browser("pellwick-unknown-scheme://nothing"));
}

}  // namespace
}  // namespace pellwick::platform
