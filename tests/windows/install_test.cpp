/*
 * Tests the installer's pieces against a test Windows profile: app_running as the probe of the
 * named mutex, detail::copy_into_place with its retries while another process holds the target,
 * drop_web_mark, launch, and install_and_launch from start to end. HeldFile plays a scanner
 * holding a file without sharing, and OpenWindow plays the open app by holding the mutex; either
 * can let go from its own thread while the test thread is blocked in the call under test. The
 * recorder program is copied where the download lives; each start of its installed copy is logged,
 * so tests read back its arguments and working folder. Message boxes shown are collected in boxes.
 */
#include "pellwick/desktop_install/install.h"

#include <windows.h>

#include <chrono>
#include <thread>

#include "pellwick/desktop_install/constants.h"
#include "pellwick/desktop_install/launch.h"
#include "pellwick/desktop_install/locations.h"
#include "pellwick/desktop_install/registration.h"
#include "pellwick/platform/win32.h"
#include "tests/windows/hold.h"
#include "tests/windows/profile.h"

namespace pellwick::desktop_install {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;
using platform::win32::WindowsError;

// Of this test process alone, since tests run side by side.
const std::string TEST_MUTEX = "VelmoraTallyfold.SingleInstance.Test" + std::to_string(GetCurrentProcessId());

// Holds a named mutex as the open window's process does, optionally letting go after a while.
class OpenWindow {
  public:
    // The mutex has no initial owner; only the open handle keeps the name alive, which is all
    // app_running looks for.
    explicit OpenWindow(const std::string& name)
        : mutex_(CreateMutexW(nullptr, FALSE, platform::win32::widen(name).c_str())) {}
    // The handle is closed on another thread, so it can go while the test thread waits inside
    // install_and_launch.
    void close_after(std::chrono::milliseconds after) {
        closer_ = std::thread([this, after] {
            std::this_thread::sleep_for(after);
            mutex_.reset();
        });
    }
    // Joins before the members are destroyed, so the closer thread never resets a mutex_ that is
    // already gone.
    ~OpenWindow() {
        if (closer_.joinable()) closer_.join();
    }

  private:
    platform::win32::unique_handle mutex_;
    std::thread closer_;
};

TEST(AppRunning, OnlyWhileTheMutexExistsAndKeepsNoHandle) {
    EXPECT_FALSE(app_running(TEST_MUTEX));
    {
        OpenWindow window(TEST_MUTEX);
        EXPECT_TRUE(app_running(TEST_MUTEX));
    }
    // Once the block ends the only handle closes and the name disappears, unless the probe kept a
    // handle of its own.
    EXPECT_FALSE(app_running(TEST_MUTEX)) << "the probe's own handle would keep the mutex alive";
}

class CopyIntoPlace : public test::WindowsProfile {
  protected:
    // The two files differ in content ("new build" versus "old build"), so each test tells by
    // reading the target which copy ended up in place.
    void SetUp() override {
        WindowsProfile::SetUp();
        std::filesystem::create_directories(install_dir());
        source = downloads() / "VelmoraTallyfold.exe";
        test::write_file(source, "new build");
        test::write_file(installed_exe(), "old build");
    }
    std::filesystem::path source;
};

TEST_F(CopyIntoPlace, ReplacesTheTargetKeepingTheFileTime) {
    // An arbitrary write time set on the source; the copy must give the target the same one.
    FILETIME written{0x12345678, 0x01d9a000};
    {
        platform::win32::unique_handle file(
            CreateFileW(source.c_str(), FILE_WRITE_ATTRIBUTES, 0, nullptr, OPEN_EXISTING, 0, nullptr));
        SetFileTime(file.get(), nullptr, nullptr, &written);
    }
    detail::copy_into_place(source, installed_exe());
    EXPECT_EQ(test::read_file(installed_exe()), "new build");
    // A side file with the .new suffix must not be left in the install folder once the copy
    // succeeds.
    EXPECT_FALSE(std::filesystem::exists(install_dir() / "VelmoraTallyfold.exe.new"));
    WIN32_FILE_ATTRIBUTE_DATA data{};
    GetFileAttributesExW(installed_exe().c_str(), GetFileExInfoStandard, &data);
    EXPECT_EQ(CompareFileTime(&data.ftLastWriteTime, &written), 0);
}

// The handle allows no sharing, so the target can't be replaced until the release at 5 s; success
// between 5 and 15 s shows the copy kept retrying instead of waiting out its full limit.
TEST_F(CopyIntoPlace, ATargetHeldForAFewSecondsIsReplacedOnARetry) {
    test::HeldFile scanner(installed_exe());
    ASSERT_TRUE(scanner.held());
    scanner.release_after(5s);
    const auto start = Clock::now();
    detail::copy_into_place(source, installed_exe());
    EXPECT_GE(Clock::now() - start, 5s);
    EXPECT_LT(Clock::now() - start, 15s) << "not only at the end of the thirty seconds";
    EXPECT_EQ(test::read_file(installed_exe()), "new build");
}

TEST_F(CopyIntoPlace, ATargetHeldForTheWholeWaitIsStillLocked) {
    test::HeldFile scanner(installed_exe());
    const auto start = Clock::now();
    try {
        // The third argument shortens the wait to 3 s; the file is held the whole time, so the
        // copy must give up with StillLocked, whose code is access denied or a sharing violation
        // and whose cause is the last WindowsError, with the same code and text.
        detail::copy_into_place(source, installed_exe(), 3s);
        FAIL() << "no failure";
    } catch (const StillLocked& error) {
        const auto code = static_cast<DWORD>(error.code().value());
        EXPECT_TRUE(code == ERROR_ACCESS_DENIED || code == ERROR_SHARING_VIOLATION) << code;
        EXPECT_EQ(error.cause().code(), error.code());
        EXPECT_STREQ(error.what(), error.cause().what());
    }
    EXPECT_GE(Clock::now() - start, 3s);
    // Lets go at once through the releaser thread, which the destructor then joins.
    scanner.release_after(0ms);
}

// A missing source is not an in-use failure: it must come out as a plain WindowsError with
// ERROR_FILE_NOT_FOUND, without retries, and leave "old build" untouched.
TEST_F(CopyIntoPlace, AnyOtherFailurePassesAtOnce) {
    const auto start = Clock::now();
    try {
        detail::copy_into_place(downloads() / "missing.exe", installed_exe());
        FAIL() << "no failure";
    } catch (const StillLocked&) {
        FAIL() << "not an in-use failure";
    } catch (const WindowsError& error) {
        EXPECT_EQ(error.code().value(), ERROR_FILE_NOT_FOUND);
    }
    EXPECT_LT(Clock::now() - start, 15s) << "tried again for the whole wait";
    EXPECT_EQ(test::read_file(installed_exe()), "old build");
}

TEST_F(CopyIntoPlace, TheWebMarkIsDropped) {
    // The Zone.Identifier stream is the mark Windows puts on downloaded files; ZoneId=3 is the
    // Internet zone.
    const std::wstring stream = installed_exe().wstring() + L":Zone.Identifier";
    test::write_file(stream, "[ZoneTransfer]\r\nZoneId=3\r\n");
    ASSERT_NE(GetFileAttributesW(stream.c_str()), INVALID_FILE_ATTRIBUTES);
    detail::drop_web_mark(installed_exe());
    EXPECT_EQ(GetFileAttributesW(stream.c_str()), INVALID_FILE_ATTRIBUTES);
    // A second call, with no stream left, must not throw, and the file itself must stay.
    detail::drop_web_mark(installed_exe());  // none left: no failure
    EXPECT_TRUE(std::filesystem::exists(installed_exe()));
}

// The folder path holds a space, and the arguments include one with a space and an empty one; all
// three must arrive intact and in order, with the working folder set to the target's folder.
TEST_F(CopyIntoPlace, LaunchPassesArgumentsInOrderInTheTargetsFolder) {
    const auto folder = home() / "Program Files" / "Velmora Tallyfold";
    std::filesystem::create_directories(folder);
    const auto target = folder / "VelmoraTallyfold.exe";
    ASSERT_TRUE(CopyFileW(recorder_exe().c_str(), target.c_str(), FALSE));
    launch(target, {"--after-update", "two words", ""});
    ASSERT_TRUE(test::eventually([&] { return !recorder_starts().empty(); }, 30s));
    const auto start = recorder_starts().front();
    EXPECT_EQ(start["args"], nlohmann::json({"--after-update", "two words", ""}));
    EXPECT_EQ(start["cwd"], platform::win32::narrow(folder.wstring()));
}

// The running copy is the recorder program in the downloads folder: the installed copy records its start.
class InstallAndLaunch : public test::WindowsProfile {
  protected:
    // Per the comment above, the recorder copied into downloads is the running copy that
    // install_and_launch works from.
    void SetUp() override {
        WindowsProfile::SetUp();
        download = downloads() / "VelmoraTallyfold.exe";
        ASSERT_TRUE(CopyFileW(recorder_exe().c_str(), download.c_str(), FALSE));
        run_as(download);
    }
    // signed_in looks only at server.txt, so a sign-in reset counts as done once that file is
    // gone, whatever happens to the cookies.
    void sign_in() {
        std::filesystem::create_directories(data_dir() / "webview" / "Default");
        test::write_file(data_dir() / "webview" / "Default" / "Cookies", "session");
        test::write_file(data_dir() / "server.txt", "https://chat.example.test");
    }
    bool signed_in() const { return std::filesystem::exists(data_dir() / "server.txt"); }
    // with_entry decides whether an Apps-list entry exists for the old copy, which the reset rules
    // depend on.
    void install_old_copy(bool with_entry) {
        std::filesystem::create_directories(install_dir());
        test::write_file(installed_exe(), "old build");
        if (with_entry) register_app(installed_exe());
    }
    // Waits up to 30 s for the first start the recorder logs.
    bool installed_copy_started() {
        return test::eventually([&] { return !recorder_starts().empty(); }, 30s);
    }
    std::filesystem::path mark() const { return data_dir() / ".signed-out"; }
    std::filesystem::path download;
};

TEST_F(InstallAndLaunch, FirstInstallWiresUpAndStartsTheCopySignedOut) {
    sign_in();
    // The installing copy gets arguments, but the started copy must get none.
    run_as(download, {"--after-update", "--quiet"});
    install_and_launch(TEST_MUTEX);

    EXPECT_TRUE(boxes.empty());
    EXPECT_EQ(test::read_file(installed_exe()), test::read_file(download));
    EXPECT_TRUE(registered());
    EXPECT_TRUE(std::filesystem::exists(desktop() / "Velmora Tallyfold.lnk"));
    EXPECT_TRUE(std::filesystem::exists(roaming() / "Microsoft" / "Windows" / "Start Menu" / "Programs" /
                                        "Velmora Tallyfold.lnk"));
    // A first install signs out: server.txt written by sign_in is gone afterwards.
    EXPECT_FALSE(signed_in());
    ASSERT_TRUE(installed_copy_started());
    const auto start = recorder_starts().front();
    EXPECT_EQ(start["args"], nlohmann::json::array()) << "whatever the installing copy had";
    EXPECT_EQ(start["cwd"], platform::win32::narrow(install_dir().wstring()));
}

// The copy stays signed in only when it updates a registered copy and no sign-out mark is left; a
// missing entry or a leftover mark resets it, and in every case the mark ends up removed.
TEST_F(InstallAndLaunch, SignInResetRules) {
    struct Case {
        const char* what;
        bool installed, registered, marked, stays_signed_in;
    };
    for (const Case& c : {Case{"update of a registered copy", true, true, false, true},
                          Case{"update whose Apps-list entry is gone", true, false, false, false},
                          Case{"update after an unfinished sign-out", true, true, true, false}}) {
        // The copy started by the case before ends on its own.
        ASSERT_TRUE(test::eventually(
            [&] {
                std::error_code busy;
                // With an error_code, remove_all reports a file still in use instead of throwing,
                // so the loop retries until the previous case's copy has exited.
                std::filesystem::remove_all(install_dir(), busy);
                return !busy;
            },
            30s));
        // Each case starts with no uninstall key, so only install_old_copy decides whether an
        // entry exists.
        test::delete_uninstall_key();
        if (c.installed) install_old_copy(c.registered);
        sign_in();
        if (c.marked) test::write_file(mark(), "1");
        install_and_launch(TEST_MUTEX);
        EXPECT_EQ(signed_in(), c.stays_signed_in) << c.what;
        EXPECT_FALSE(std::filesystem::exists(mark())) << c.what;
        EXPECT_EQ(test::read_file(installed_exe()), test::read_file(download)) << c.what;
    }
    EXPECT_TRUE(boxes.empty());
}

// Cookies held without sharing keep the reset from finishing; the install still goes ahead, but
// the mark stays, as the sign-out is not done yet.
TEST_F(InstallAndLaunch, AResetHeldUpStillInstallsAndKeepsTheMark) {
    install_old_copy(true);
    sign_in();
    test::write_file(mark(), "1");
    test::HeldFile cookies(data_dir() / "webview" / "Default" / "Cookies");
    install_and_launch(TEST_MUTEX);
    EXPECT_TRUE(std::filesystem::exists(mark()));
    EXPECT_EQ(test::read_file(installed_exe()), test::read_file(download));
    EXPECT_TRUE(installed_copy_started());
}

// While the mutex is held, both calls only show a box: the first, with nothing installed, says
// "install", the second, after an old copy is placed, says "update"; nothing is copied, registered
// or started.
TEST_F(InstallAndLaunch, AnOpenAppIsToldAboutAndNothingChanges) {
    OpenWindow window(TEST_MUTEX);
    install_and_launch(TEST_MUTEX);
    install_old_copy(false);
    install_and_launch(TEST_MUTEX);

    ASSERT_EQ(boxes.size(), 2u);
    EXPECT_EQ(boxes[0].text,
              "Velmora Tallyfold is open. Close it first, then run this file again to install it.");
    EXPECT_EQ(boxes[1].text,
              "Velmora Tallyfold is open. Close it first, then run this file again to update it.");
    for (const auto& box : boxes) EXPECT_EQ(box.style, unsigned(MB_OK | MB_ICONINFORMATION));
    EXPECT_EQ(test::read_file(installed_exe()), "old build");
    EXPECT_FALSE(registered());
    EXPECT_TRUE(recorder_starts().empty());
}

// With --after-update the old window may still be closing; it closes at 2 s, and finishing well
// before 12 s shows the mutex is probed repeatedly.
TEST_F(InstallAndLaunch, AfterAnUpdateItWaitsForTheOldWindowToClose) {
    install_old_copy(true);
    run_as(download, {"--after-update"});
    OpenWindow window(TEST_MUTEX);
    window.close_after(2s);
    const auto start = Clock::now();
    install_and_launch(TEST_MUTEX);
    EXPECT_GE(Clock::now() - start, 2s);
    EXPECT_LT(Clock::now() - start, 12s) << "probed again every half second, not at the end of the wait";
    EXPECT_TRUE(boxes.empty());
    EXPECT_EQ(test::read_file(installed_exe()), test::read_file(download));
    EXPECT_TRUE(installed_copy_started());
}

// The window never closes, so after at least 20 s the update gives up with a box and leaves "old
// build" in place.
TEST_F(InstallAndLaunch, AfterAnUpdateAWindowOpenForTwentySecondsIsToldAbout) {
    install_old_copy(true);
    run_as(download, {"--after-update"});
    OpenWindow window(TEST_MUTEX);
    const auto start = Clock::now();
    install_and_launch(TEST_MUTEX);
    EXPECT_GE(Clock::now() - start, 20s);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text,
              "Velmora Tallyfold is open. Close it first, then run this file again to update it.");
    EXPECT_EQ(test::read_file(installed_exe()), "old build");
}

// The installed copy stays held through the whole copy wait, so the copy ends with StillLocked and
// the user gets an error box about the file still being checked.
TEST_F(InstallAndLaunch, AnInstalledCopyHeldForTheWholeWaitIsStillBeingChecked) {
    install_old_copy(true);
    test::HeldFile scanner(installed_exe());
    install_and_launch(TEST_MUTEX);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_EQ(boxes[0].text,
              "Couldn't install Velmora Tallyfold: Windows or your antivirus is still checking the file.\n\n"
              "Wait a few seconds and run it again.");
    EXPECT_EQ(boxes[0].style, unsigned(MB_OK | MB_ICONERROR));
    scanner.release_after(0ms);
}

// PowerShell gets 60 s for a shortcut; then it is stopped, and the install is told to have failed.
TEST_F(InstallAndLaunch, PowerShellPastItsLimitIsStoppedAndTold) {
    // Makes the PowerShell run sleep 600 s; the install must stop it after its 60 s limit, finish
    // before 120 s, make one call, and see that call end within 10 s.
    test::ScopedEnv slow("FAKE_POWERSHELL_SLEEP_MS", "600000");
    const auto start = Clock::now();
    install_and_launch(TEST_MUTEX);
    EXPECT_GE(Clock::now() - start, 60s);
    EXPECT_LT(Clock::now() - start, 120s);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_TRUE(boxes[0].text.starts_with("Couldn't install Velmora Tallyfold:\n"));
    EXPECT_NE(boxes[0].text.find("still ran after 60 s and was stopped"), std::string::npos) << boxes[0].text;
    ASSERT_EQ(powershell_calls().size(), 1u);
    EXPECT_TRUE(powershells_ended(10s));
    EXPECT_TRUE(recorder_starts().empty());
}

TEST_F(InstallAndLaunch, AFailureIsToldWithItsDescription) {
    // A file where the install folder's parent belongs.
    std::filesystem::create_directories(local());
    // A file named Programs stands where the folder must be created, so the install fails; the box
    // must carry a description after the fixed first line, and nothing is started.
    test::write_file(local() / "Programs", "in the way");
    install_and_launch(TEST_MUTEX);
    ASSERT_EQ(boxes.size(), 1u);
    EXPECT_TRUE(boxes[0].text.starts_with("Couldn't install Velmora Tallyfold:\n")) << boxes[0].text;
    EXPECT_GT(boxes[0].text.size(), std::string("Couldn't install Velmora Tallyfold:\n").size());
    EXPECT_EQ(boxes[0].style, unsigned(MB_OK | MB_ICONERROR));
    EXPECT_TRUE(recorder_starts().empty());
}

}  // namespace
}  // namespace pellwick::desktop_install
