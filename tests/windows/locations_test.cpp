/*
 * Tests where the app keeps its data and its installed copy, and when a running copy needs
 * installing, inside the throwaway profile that WindowsProfile builds. The first test checks the
 * paths derived from APPDATA and LOCALAPPDATA. It also checks the fallback to the profile's
 * AppData folders when those variables are unset or empty, and that asking for the paths creates
 * neither folder. The NeedsInstall fixture puts a file at the installed executable's path. Each
 * test then picks the running copy with run_as, or edits the run context directly, before asking
 * needs_install.
 */
#include "pellwick/desktop_install/locations.h"

#include <windows.h>

#include <algorithm>
#include <cwctype>

#include "pellwick/desktop_install/launch.h"
#include "pellwick/platform/run_context.h"
#include "tests/support/temp_dir.h"
#include "tests/windows/profile.h"

namespace pellwick::desktop_install {
namespace {

using test::ScopedEnv;

class Locations : public test::WindowsProfile {};

TEST_F(Locations, FollowTheUsersFoldersOrFallBackToTheProfile) {
    EXPECT_EQ(data_dir(), roaming() / "VelmoraTallyfold");
    EXPECT_EQ(install_dir(), local() / "Programs" / "VelmoraTallyfold");
    EXPECT_EQ(installed_exe(), local() / "Programs" / "VelmoraTallyfold" / "VelmoraTallyfold.exe");

    for (std::optional<std::string> missing :
         {std::optional<std::string>(), std::optional<std::string>("")}) {
        // The first pass unsets both variables and the second sets them to the empty string;
        // either way the profile's own AppData folders must be used.
        ScopedEnv appdata("APPDATA", missing), localappdata("LOCALAPPDATA", missing);
        EXPECT_EQ(data_dir(), home() / "AppData" / "Roaming" / "VelmoraTallyfold");
        EXPECT_EQ(install_dir(), home() / "AppData" / "Local" / "Programs" / "VelmoraTallyfold");
        EXPECT_EQ(installed_exe(), install_dir() / "VelmoraTallyfold.exe");
    }
    EXPECT_FALSE(std::filesystem::exists(data_dir()));
    EXPECT_FALSE(std::filesystem::exists(install_dir()));
}

class NeedsInstall : public test::WindowsProfile {
  protected:
    void SetUp() override {
        WindowsProfile::SetUp();
        std::filesystem::create_directories(install_dir());
        test::write_file(installed_exe(), "installed");
    }
};

TEST_F(NeedsInstall, NotForTheInstalledCopyHoweverItsPathIsWritten) {
    // Only the case differs from the installed path, and Windows compares paths without regard to
    // case.
    auto upper = installed_exe().wstring();
    std::transform(upper.begin(), upper.end(), upper.begin(), [](wchar_t c) { return std::towupper(c); });

    std::wstring short_folder(MAX_PATH * 4, L'\0');
    DWORD length = GetShortPathNameW(install_dir().c_str(), short_folder.data(), DWORD(short_folder.size()));
    ASSERT_GT(length, 0u);
    short_folder.resize(length);
    // Without a distinct 8.3 spelling, the short-name path below would only repeat the exact one
    // and test nothing.
    ASSERT_NE(short_folder, install_dir().wstring()) << "the folder has no short name";

    // Four spellings of one file: exact, upper-cased, through the short folder name, and through
    // ".." back into the same folder.
    for (const std::filesystem::path& running :
         {installed_exe(), std::filesystem::path(upper),
          std::filesystem::path(short_folder) / "VelmoraTallyfold.exe",
          install_dir() / ".." / "VelmoraTallyfold" / "VelmoraTallyfold.exe"}) {
        run_as(running);
        EXPECT_FALSE(needs_install()) << running;
    }
}

TEST_F(NeedsInstall, ForACopyAnywhereElseOrWhenThePathCantBeResolved) {
    // The downloaded copy exists on disk; the temporary-folder one does not, and the last path
    // holds characters Windows forbids in names, so it cannot be resolved.
    test::write_file(downloads() / "VelmoraTallyfold.exe", "download");
    for (const std::filesystem::path& running :
         {downloads() / "VelmoraTallyfold.exe",
          std::filesystem::temp_directory_path() / "VelmoraTallyfold-update.exe",
          std::filesystem::path(L"C:\\no<such>|name\\VelmoraTallyfold.exe")}) {
        run_as(running);
        EXPECT_TRUE(needs_install()) << running;
    }
    // With the install folder gone, nothing matches, and a downloaded copy still needs installing.
    std::filesystem::remove_all(install_dir());
    run_as(downloads() / "VelmoraTallyfold.exe");
    EXPECT_TRUE(needs_install()) << "nothing installed yet";
}

TEST_F(NeedsInstall, OnlyForThePackagedWindowsBuildWithoutPortable) {
    run_as(downloads() / "VelmoraTallyfold.exe", {"--portable"});
    EXPECT_FALSE(needs_install());

    // Starts from the context that run_as set just above, then clears the arguments so that
    // --portable no longer decides the answer.
    auto context = platform::run_context();
    context.args = {};
    context.packaged = false;
    run_context_.set(context);
    EXPECT_FALSE(needs_install());

    context.packaged = true;
    context.os = platform::Os::linux;
    run_context_.set(context);
    EXPECT_FALSE(needs_install());
}

}  // namespace
}  // namespace pellwick::desktop_install
