/*
 * Tests the uninstall on a throwaway Windows profile, through the cleanup command it builds and
 * through whole runs of uninstall() with faked message boxes and a faked PowerShell. Each
 * Uninstall test builds an installed copy with install(), may set the process's arguments with
 * run_as, calls uninstall(), and then reads the recorded boxes, the registration and the files.
 * The install folder is removed by a separate detached cmd that waits while the uninstaller mark
 * exists. Tests therefore call release_uninstaller_mark() before polling with
 * install_folder_gone(). Tests in which the uninstall stops early use anything_removed() to check
 * that nothing was touched.
 */
#include "pellwick/desktop_install/uninstall.h"

#include <windows.h>

#include <chrono>

#include "pellwick/desktop_install/constants.h"
#include "pellwick/desktop_install/locations.h"
#include "pellwick/desktop_install/registration.h"
#include "pellwick/desktop_install/shortcuts.h"
#include "pellwick/platform/process_win32.h"
#include "pellwick/platform/win32.h"
#include "tests/windows/hold.h"
#include "tests/windows/profile.h"

namespace pellwick::desktop_install {
namespace {

using namespace std::chrono_literals;
using platform::win32::narrow;
using platform::win32::widen;

// The whole text of the first box. Tests compare it in full, so any change to the question's
// wording must be made here as well.
const std::string CONFIRMATION =
    "Uninstall Velmora Tallyfold?\n\nYou'll be signed out on this computer. Your chats, connected apps and "
    "settings stay in your account.";

// The command pauses first with ping -n 3, about two seconds because the three echoes are a second
// apart. It then runs up to 600 rounds of about one second each while the mark file exists, and
// then removes the install folder. For each sign-in entry, "if exist X\*" holds only when X is a
// folder, which picks rmdir for a folder and del for a file. Every path is quoted.
TEST(CleanupCommand, QuotesEveryPathAndRemovesEachEntryByItsKind) {
    // The user folder name holds a space, so a missing quote would split a path and the expected
    // string would differ.
    const std::filesystem::path folder = L"C:\\Users\\Ann Lee\\AppData\\Local\\Programs\\VelmoraTallyfold";
    const std::filesystem::path data = L"C:\\Users\\Ann Lee\\AppData\\Roaming\\VelmoraTallyfold";
    const std::wstring mark = folder.wstring() + L"\\VelmoraTallyfold.uninstalling";
    const std::wstring d = data.wstring();
    EXPECT_EQ(detail::cleanup_command(folder, mark, data),
              L"cmd /d /c ping 127.0.0.1 -n 3 > nul & (for /l %i in (1,1,600) do @if exist \"" + mark +
                  L"\" ping 127.0.0.1 -n 2 > nul) & rmdir /s /q \"" + folder.wstring() +
                  L"\" & (if exist \"" + d + L"\\webview\\*\" (rmdir /s /q \"" + d +
                  L"\\webview\") else (del /f /q \"" + d + L"\\webview\")) & (if exist \"" + d +
                  L"\\server.txt\\*\" (rmdir /s /q \"" + d + L"\\server.txt\") else (del /f /q \"" + d +
                  L"\\server.txt\")) & (if exist \"" + d + L"\\.instance.lock\\*\" (rmdir /s /q \"" + d +
                  L"\\.instance.lock\") else (del /f /q \"" + d + L"\\.instance.lock\"))");
}

// Gives each test an installed copy in a profile whose home path contains a space, as the cleanup
// must handle.
class Uninstall : public test::WindowsProfile {
  protected:
    void SetUp() override {
        WindowsProfile::SetUp();
        // Every path the uninstall and the cleanup build now contains a space.
        use_home_named("Ann Lee");
    }
    // An installed copy with its shortcuts, entry and pin, and a signed-in user.
    void install() {
        std::filesystem::create_directories(install_dir());
        test::write_file(installed_exe(), "installed");
        test::write_file(install_dir() / "read-only.dat", "x");
        // A read-only file inside the install folder, so the folder's removal is also tested
        // against one.
        SetFileAttributesW((install_dir() / "read-only.dat").c_str(), FILE_ATTRIBUTE_READONLY);
        for (const auto& shortcut : shortcut_paths()) {
            std::filesystem::create_directories(shortcut.parent_path());
            test::write_file(shortcut, "shortcut");
        }
        // The registration that registered() reports. Its removal is the sign, in several tests,
        // that the uninstall's steps ran.
        register_app(installed_exe());
        std::filesystem::create_directories(pinned_dirs()[0]);
        std::filesystem::create_directories(data_dir() / "webview" / "Default");
        test::write_file(data_dir() / "server.txt", "https://chat.example.test");
        // Not part of the sign-in: the uninstall must leave it in the data folder.
        test::write_file(data_dir() / "other.txt", "stays");
    }
    bool sign_in_gone() const {
        // The three names that the cleanup command and the sign-out both treat as the sign-in.
        for (auto name : {"webview", "server.txt", ".instance.lock"})
            if (std::filesystem::exists(data_dir() / name)) return false;
        return true;
    }
    bool install_folder_gone() {
        // Polls for up to 60 s, because the folder goes only once the detached cleanup gets to it
        // after its pauses.
        return test::eventually([&] { return !std::filesystem::exists(install_dir()); }, 60s);
    }
    bool anything_removed() {
        // True as soon as one sampled piece is gone: the program file, the registration, the first
        // shortcut or server.txt. A test of an uninstall that stops early expects false.
        return !std::filesystem::exists(installed_exe()) || !registered() ||
               !std::filesystem::exists(shortcut_paths()[0]) ||
               !std::filesystem::exists(data_dir() / "server.txt");
    }
};

TEST_F(Uninstall, RemovesEverythingAndSignsOut) {
    install();
    // Sets the faked PowerShell's output for this run. The last argument of the last call is read
    // below as the unpin command.
    test::ScopedEnv unpinned("FAKE_POWERSHELL_OUTPUT", "1");
    uninstall();
    const auto calls = powershell_calls();
    // The cleanup waits while the mark exists, so releasing it here lets the folder go within
    // install_folder_gone's poll.
    detail::release_uninstaller_mark();  // as this process's end would

    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[0].text, CONFIRMATION);
    EXPECT_EQ(boxes[0].style, unsigned(MB_YESNO | MB_ICONQUESTION));
    EXPECT_EQ(boxes[1].text, "Velmora Tallyfold was uninstalled.");
    EXPECT_EQ(boxes[1].style, unsigned(MB_OK | MB_ICONINFORMATION));

    for (const auto& shortcut : shortcut_paths()) EXPECT_FALSE(std::filesystem::exists(shortcut)) << shortcut;
    EXPECT_FALSE(registered());
    // The unpin script must compare against the installed program's path, single-quoted and with
    // the case-insensitive -ieq.
    const auto unpin = calls.back().back();
    EXPECT_NE(unpin.find("-ieq '" + narrow(installed_exe().wstring()) + "'"), std::string::npos) << unpin;
    EXPECT_TRUE(sign_in_gone());
    // A sign-out that finished leaves no .signed-out mark. Compare the held-cookie test, where the
    // mark holds "1".
    EXPECT_FALSE(std::filesystem::exists(data_dir() / ".signed-out"));
    EXPECT_TRUE(std::filesystem::exists(data_dir() / "other.txt"));
    EXPECT_TRUE(install_folder_gone());
}

TEST_F(Uninstall, QuietShowsNothing) {
    install();
    // The process now looks as if it were started with --uninstall --quiet, so no box is shown.
    run_as(installed_exe(), {"--uninstall", "--quiet"});
    uninstall();
    detail::release_uninstaller_mark();
    EXPECT_TRUE(boxes.empty());
    EXPECT_FALSE(registered());
    EXPECT_TRUE(install_folder_gone());
}

TEST_F(Uninstall, WithTheAppOpenNothingChanges) {
    install();
    // Holding the app's named mutex makes the uninstall see the app as open. The quiet run then
    // shows nothing, the normal run shows one box, and nothing is removed in either run.
    platform::win32::unique_handle window(CreateMutexW(nullptr, FALSE, widen(MUTEX_NAME).c_str()));
    run_as(installed_exe(), {"--uninstall", "--quiet"});
    uninstall();
    EXPECT_TRUE(boxes.empty());
    run_as(installed_exe(), {"--uninstall"});
    uninstall();
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, "Velmora Tallyfold is open. Close it first, then uninstall it again.");
    EXPECT_EQ(boxes[0].style, unsigned(MB_OK | MB_ICONINFORMATION));
    EXPECT_FALSE(anything_removed());
}

TEST_F(Uninstall, DeclinedChangesNothingAndStartsNoCleanup) {
    install();
    const auto asked_before = powershell_calls().size();
    // The first box, the confirmation, is answered No.
    answers = {IDNO};
    uninstall();
    // No new PowerShell call is made: declining stops before the pins are looked for.
    EXPECT_EQ(powershell_calls().size(), asked_before);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text, CONFIRMATION);
    Sleep(5000);  // longer than the cleanup's first pause
    // The cleanup's first pause is about two seconds, so a cleanup started by mistake would have
    // removed something by now.
    EXPECT_FALSE(anything_removed());
}

TEST_F(Uninstall, WithNothingInstalledEveryStepRuns) {
    // On an empty profile the uninstall still runs every step and shows both boxes.
    uninstall();
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[1].text, "Velmora Tallyfold was uninstalled.");
    EXPECT_TRUE(std::filesystem::is_directory(data_dir())) << "made for the signed-out mark";
    // The data folder exists afterwards but stays empty: the sign-out finished, so no mark was
    // written.
    EXPECT_TRUE(std::filesystem::is_empty(data_dir()));
}

TEST_F(Uninstall, TheCleanupRemovesEntriesByKindInPathsWithSpaces) {
    // Runs the cleanup command by itself, without uninstall(). No mark file exists here, so its
    // waiting loop passes through at once.
    std::filesystem::create_directories(install_dir() / "sub folder");
    test::write_file(install_dir() / "sub folder" / "a file", "x");
    // The entries have the opposite kinds to the usual ones, server.txt a folder and webview a
    // file, so each must take the other branch of its if.
    std::filesystem::create_directories(data_dir() / "server.txt" / "inner");
    test::write_file(data_dir() / "webview", "a file, not a folder");
    test::write_file(data_dir() / ".instance.lock", "");
    // A read-only lock file, which del /f still removes.
    SetFileAttributesW((data_dir() / ".instance.lock").c_str(), FILE_ATTRIBUTE_READONLY);
    // Started detached and without a window. The test does not wait on it but polls for the
    // results.
    platform::win32::start_command_line(
        detail::cleanup_command(install_dir(), detail::uninstaller_mark(), data_dir()),
        CREATE_NO_WINDOW | DETACHED_PROCESS);
    EXPECT_TRUE(install_folder_gone());
    EXPECT_TRUE(test::eventually([&] { return sign_in_gone(); }, 30s));
    // Only the three entries go: the data folder itself stays.
    EXPECT_TRUE(std::filesystem::exists(data_dir()));
}

TEST_F(Uninstall, AnUnfinishedSignOutLeavesTheMark) {
    install();
    test::write_file(data_dir() / "webview" / "Default" / "Cookies", "session");
    // The held Cookies file keeps the sign-out from finishing.
    test::HeldFile cookies(data_dir() / "webview" / "Default" / "Cookies");
    run_as(installed_exe(), {"--uninstall", "--quiet"});
    uninstall();
    detail::release_uninstaller_mark();
    // An unfinished sign-out leaves a .signed-out mark holding "1", and the uninstall goes on with
    // its other steps.
    EXPECT_EQ(test::read_file(data_dir() / ".signed-out"), "1");
    EXPECT_FALSE(registered()) << "the rest of the uninstall went on";
}

// PowerShell gets 60 s to find the pins; then it is stopped, and the rest of the uninstall goes on to
// its usual end.
TEST_F(Uninstall, PowerShellPastItsLimitIsStoppedAndTheRestGoesOn) {
    install();
    // The faked PowerShell sleeps for ten minutes, far past the 60 s limit.
    test::ScopedEnv slow("FAKE_POWERSHELL_SLEEP_MS", "600000");
    const auto start = std::chrono::steady_clock::now();
    uninstall();
    const auto took = std::chrono::steady_clock::now() - start;
    detail::release_uninstaller_mark();
    // At least the 60 s limit, but well short of the faked sleep: the process was stopped rather
    // than waited for.
    EXPECT_GE(took, 60s);
    EXPECT_LT(took, 120s);
    ASSERT_EQ(powershell_calls().size(), 1u);
    // The stopped PowerShell must actually have exited within 10 s.
    EXPECT_TRUE(powershells_ended(10s));

    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[1].text, "Velmora Tallyfold was uninstalled.");
    EXPECT_FALSE(registered());
    EXPECT_TRUE(sign_in_gone());
    EXPECT_TRUE(install_folder_gone());
}

// A cleanup that can't be started (here: a folder named cmd.exe where Windows looks first) ends no
// uninstall early: the user is told that the folder stays.
TEST_F(Uninstall, ACleanupThatCantStartIsToldAbout) {
    install();
    const auto blocked = home() / "blocked";
    // A folder named cmd.exe in the current directory, so starting the cleanup fails.
    std::filesystem::create_directories(blocked / "cmd.exe");
    const auto before = std::filesystem::current_path();
    std::filesystem::current_path(blocked);
    uninstall();
    // Restored before the checks, so that a failed check does not leave the process in the blocked
    // folder.
    std::filesystem::current_path(before);
    detail::release_uninstaller_mark();
    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[1].text, "Velmora Tallyfold was uninstalled, but its folder couldn't be removed. You "
                             "can delete it yourself:\n" + narrow(install_dir().wstring()));
    EXPECT_FALSE(registered());
    EXPECT_TRUE(std::filesystem::exists(install_dir()));

    // A quiet run also fails to start the cleanup, but it adds no box: the count stays at 2.
    run_as(installed_exe(), {"--uninstall", "--quiet"});
    std::filesystem::current_path(blocked);
    uninstall();
    std::filesystem::current_path(before);
    EXPECT_EQ(boxes.size(), 2u) << "quiet";
}

// The uninstaller is the installed program itself, whose file can't go while it runs. The user leaves
// its closing message open for a minute: the folder must still go once the uninstaller has ended.
TEST_F(Uninstall, TheFolderGoesAfterAnUninstallerThatEndsLate) {
    install();
    // The runner replaces the installed program, so the uninstaller is a real separate process
    // whose file is in use while it runs.
    ASSERT_TRUE(CopyFileW(uninstall_runner_exe().c_str(), installed_exe().c_str(), FALSE));
    // The runner keeps its closing box open for 60 s before it exits.
    test::ScopedEnv hold("RUNNER_TELL_MS", "60000");
    platform::win32::unique_handle process;
    {
        std::wstring line = L"\"" + installed_exe().wstring() + L"\" --uninstall";
        STARTUPINFOW startup{};
        startup.cb = sizeof(startup);
        PROCESS_INFORMATION info{};
        // The install folder is the runner's working directory, which also keeps the folder in use
        // until the runner ends.
        ASSERT_TRUE(CreateProcessW(installed_exe().c_str(), line.data(), nullptr, nullptr, FALSE, 0, nullptr,
                                   install_dir().c_str(), &startup, &info));
        // Only the process handle is kept. The thread handle is closed when this scope ends.
        const platform::win32::unique_handle thread(info.hThread);
        process.reset(info.hProcess);
    }
    // Once the registration is gone, the runner has done its steps and sits in its 60 s closing
    // box.
    ASSERT_TRUE(test::eventually([&] { return !registered(); }, 60s)) << "the uninstall ran";
    // Eight seconds is well past the cleanup's first pause. If the program file still exists now,
    // the cleanup is waiting on the mark.
    Sleep(8000);
    EXPECT_TRUE(std::filesystem::exists(installed_exe())) << "the cleanup waits while the uninstaller runs";
    EXPECT_TRUE(std::filesystem::exists(detail::uninstaller_mark()));
    // Up to 120 s: the 60 s hold plus the rest of the runner.
    ASSERT_EQ(WaitForSingleObject(process.get(), 120000), WAIT_OBJECT_0);
    EXPECT_TRUE(install_folder_gone());
    EXPECT_TRUE(sign_in_gone());
}

}  // namespace
}  // namespace pellwick::desktop_install
