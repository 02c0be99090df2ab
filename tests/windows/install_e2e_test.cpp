// The packaged program itself, run from a download folder under Wine: it installs itself and starts
// the installed copy; "--uninstall --quiet" takes it all away again.
#include <windows.h>

#include <set>

#include "pellwick/desktop_install/locations.h"
#include "pellwick/desktop_install/registration.h"
#include "pellwick/platform/win32.h"
#include "pellwick/platform/window_host_win32.h"
#include "tests/windows/message_boxes.h"
#include "tests/windows/profile.h"

namespace pellwick::desktop_install {
namespace {

using namespace std::chrono_literals;
using platform::win32::unique_handle;

struct ProgramRun {
    DWORD exit_code = 0;
    DWORD processes = 0;  // the program and every process it started, theirs included
};

// Runs the program with the arguments in a job, so that the processes it starts are counted too.
ProgramRun run_program(const std::filesystem::path& program, const std::wstring& args) {
    unique_handle job(CreateJobObjectW(nullptr, nullptr));
    std::wstring line = L"\"" + program.wstring() + L"\"" + (args.empty() ? L"" : L" " + args);
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION info{};
    EXPECT_TRUE(CreateProcessW(program.c_str(), line.data(), nullptr, nullptr, FALSE, CREATE_SUSPENDED,
                               nullptr, program.parent_path().c_str(), &startup, &info));
    unique_handle process(info.hProcess), thread(info.hThread);
    AssignProcessToJobObject(job.get(), process.get());
    ResumeThread(thread.get());
    ProgramRun run;
    EXPECT_EQ(WaitForSingleObject(process.get(), 120000), WAIT_OBJECT_0) << "the program hung";
    GetExitCodeProcess(process.get(), &run.exit_code);
    JOBOBJECT_BASIC_ACCOUNTING_INFORMATION accounting{};
    test::eventually(
        [&] {
            QueryInformationJobObject(job.get(), JobObjectBasicAccountingInformation, &accounting,
                                      sizeof(accounting), nullptr);
            return accounting.ActiveProcesses == 0;
        },
        60s);
    run.processes = accounting.TotalProcesses;
    return run;
}

class PackagedProgram : public test::WindowsProfile {};

using unique_module = platform::unique_handle<HINSTANCE__, FreeLibrary>;
using unique_icon = platform::unique_handle<HICON__, DestroyIcon>;
using unique_bitmap = platform::unique_handle<HBITMAP__, DeleteObject>;

// The icon the executable carries (group 1, the one Explorer, shortcuts and the Apps list show), read back
// from the file: the sizes in its directory, and each size Windows asks for loads at that size.
TEST_F(PackagedProgram, CarriesTheAppIcon) {
    const unique_module program(LoadLibraryExW(test::wine_path(PELLWICK_PACKAGED_PROGRAM).c_str(), nullptr,
                                               LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE));
    ASSERT_TRUE(program);
    HRSRC group = FindResourceA(program.get(), MAKEINTRESOURCEA(1), RT_GROUP_ICON);
    ASSERT_NE(group, nullptr);
    // A 6-byte header whose last two bytes count the images, then a 14-byte entry each, width first (0: 256).
    const auto* directory = static_cast<const BYTE*>(LockResource(LoadResource(program.get(), group)));
    ASSERT_NE(directory, nullptr);
    std::set<int> widths;
    for (int i = 0, count = directory[4] | directory[5] << 8; i < count; ++i)
        widths.insert(directory[6 + 14 * i] ? directory[6 + 14 * i] : 256);
    EXPECT_EQ(widths, (std::set<int>{16, 24, 32, 48, 64, 256}));

    for (int size : {16, 32, 48, 256}) {
        const unique_icon icon(static_cast<HICON>(
            LoadImageW(program.get(), MAKEINTRESOURCEW(1), IMAGE_ICON, size, size, LR_DEFAULTCOLOR)));
        ASSERT_TRUE(icon) << size;
        ICONINFO info{};
        ASSERT_TRUE(GetIconInfo(icon.get(), &info));
        const unique_bitmap color(info.hbmColor), mask(info.hbmMask);
        BITMAP bitmap{};
        ASSERT_TRUE(GetObjectW(color.get(), sizeof bitmap, &bitmap));
        EXPECT_EQ(bitmap.bmWidth, size);
        EXPECT_EQ(bitmap.bmHeight, size);
    }
}

TEST_F(PackagedProgram, InstallsFromADownloadFolderAndUninstallsQuietly) {
    const auto download = downloads() / "VelmoraTallyfold.exe";
    ASSERT_TRUE(CopyFileW(test::wine_path(PELLWICK_PACKAGED_PROGRAM).c_str(), download.c_str(), FALSE));
    test::write_file(download.wstring() + L":Zone.Identifier", "[ZoneTransfer]\r\nZoneId=3\r\n");

    const ProgramRun declined = run_program(download, L"--uninstall --quiet");
    EXPECT_EQ(declined.exit_code, 0u);
    EXPECT_FALSE(std::filesystem::exists(installed_exe())) << "--uninstall wins over installing";

    // Wine has no WebView2 runtime: the installed copy says so, where the user sees it, and ends.
    auto person = std::make_unique<test::BoxAnswerer>(IDNO);
    const ProgramRun install = run_program(download, L"");
    EXPECT_EQ(install.exit_code, 0u);
    ASSERT_TRUE(std::filesystem::exists(installed_exe()));
    EXPECT_EQ(std::filesystem::file_size(installed_exe()), std::filesystem::file_size(download));
    EXPECT_FALSE(std::filesystem::exists(installed_exe().wstring() + L":Zone.Identifier"));
    EXPECT_TRUE(registered());
    const auto start_menu =
        roaming() / "Microsoft" / "Windows" / "Start Menu" / "Programs" / "Velmora Tallyfold.lnk";
    for (const auto& shortcut : {start_menu, desktop() / "Velmora Tallyfold.lnk"})
        EXPECT_EQ(test::read_file(shortcut), platform::win32::narrow(installed_exe().wstring())) << shortcut;
    EXPECT_GT(install.processes, 1 + powershell_calls().size()) << "the installed copy was started";

    EXPECT_EQ(person->texts(), std::vector<std::string>{platform::win32::RUNTIME_NEEDED_TEXT})
        << "the installed copy told the user";

    const ProgramRun again = run_program(installed_exe(), L"");
    EXPECT_EQ(again.processes, 1u) << "the installed copy doesn't install itself again";
    EXPECT_EQ(again.exit_code, 0u);
    EXPECT_EQ(person->texts().size(), 2u);
    person.reset();

    const ProgramRun removal = run_program(installed_exe(), L"--uninstall --quiet");
    EXPECT_EQ(removal.exit_code, 0u);
    EXPECT_FALSE(registered());
    EXPECT_FALSE(std::filesystem::exists(start_menu));
    EXPECT_FALSE(std::filesystem::exists(desktop() / "Velmora Tallyfold.lnk"));
    EXPECT_TRUE(test::eventually([&] { return !std::filesystem::exists(install_dir()); }, 60s));
}

}  // namespace
}  // namespace pellwick::desktop_install
