// Where the bundle lies and whether a run must offer to install, on real folders.
#include <gtest/gtest.h>

#include "pellwick/desktop_install_mac/locations.h"
#include "tests/support/mac_doubles.h"

namespace pellwick::desktop_install_mac {
namespace {
namespace fs = std::filesystem;

// Each case builds a bundle under the test's root and asks running_bundle right away, with no
// act_as, so each answer concerns the bundle just made. The name must end in ".app" exactly:
// ".APP" and ".apps" fail, and a name that is only the suffix counts as no bundle.
TEST(RunningBundle, IsTheThirdAncestorWhenItsNameEndsInApp) {
    test::MacDoubles mac;
    struct Case {
        std::string bundle;  // below the test's folder
        bool is_bundle;
    };
    const Case cases[] = {
        {"Downloads/VelmoraTallyfold.app", true},
        {"Volumes/Velmora Tallyfold/Other Name.app", true},
        {"Downloads/.app", false},
        {"Downloads/VelmoraTallyfold.APP", false},
        {"Downloads/VelmoraTallyfold.apps", false},
        {"Downloads/VelmoraTallyfold", false},
    };
    for (const auto& c : cases) {
        const auto bundle = mac.make_bundle(mac.root() / c.bundle);
        const auto found = running_bundle();
        if (c.is_bundle) {
            EXPECT_EQ(found, bundle) << c.bundle;
        } else {
            EXPECT_FALSE(found) << c.bundle;
        }
    }
    // An executable at the top of the tree has no third ancestor to be a bundle, so the answer is
    // empty.
    mac.act_as("/velmora-tallyfold", true, platform::Os::mac);
    EXPECT_FALSE(running_bundle());
}

// The program link and the linked MacOS folder both lead to the bundle under Volumes/Disk, which
// is the one expected in each case.
TEST(RunningBundle, FollowsLinksToTheRealBundle) {
    test::MacDoubles mac;
    const auto bundle = mac.make_bundle(mac.root() / "Volumes/Disk/VelmoraTallyfold.app");
    fs::create_symlink(bundle / "Contents/MacOS/velmora-tallyfold", mac.root() / "program-link");
    fs::create_directories(mac.root() / "Linked/VelmoraTallyfold.app/Contents");
    fs::create_directory_symlink(bundle / "Contents/MacOS",
                                 mac.root() / "Linked/VelmoraTallyfold.app/Contents/MacOS");

    mac.act_as(mac.root() / "program-link", true, platform::Os::mac);
    EXPECT_EQ(running_bundle(), bundle);
    // This path already passes through a folder named VelmoraTallyfold.app, yet the real bundle is
    // expected, so links are resolved before the ancestors are taken.
    mac.act_as(mac.root() / "Linked/VelmoraTallyfold.app/Contents/MacOS/velmora-tallyfold", true,
               platform::Os::mac);
    EXPECT_EQ(running_bundle(), bundle);
}

// Only a packaged run together with Os::mac gives a bundle. An unpackaged mac run and packaged
// runs on other systems both answer empty, and with no bundle needs_install is false.
TEST(RunningBundle, ExistsOnlyInAPackagedMacBuild) {
    test::MacDoubles mac;
    const auto executable =
        mac.make_bundle(mac.root() / "Downloads/VelmoraTallyfold.app") / "Contents/MacOS/velmora-tallyfold";
    for (auto [packaged, os] : {std::pair{false, platform::Os::mac}, std::pair{true, platform::Os::linux},
                                std::pair{true, platform::Os::windows}}) {
        mac.act_as(executable, packaged, os);
        EXPECT_FALSE(running_bundle());
        EXPECT_FALSE(needs_install());
    }
}

// Only a bundle directly in the system or the home Applications folder counts as installed. A
// subfolder such as Utilities, a mounted volume, Downloads and a translocated copy all need
// install.
TEST(NeedsInstall, OnlyOutsideTheDirectApplicationsFoldersAndNotWhenPortable) {
    test::MacDoubles mac;
    struct Case {
        fs::path folder;
        std::vector<std::string> args;
        bool needs;
    };
    // "--portable" is found as an exact argument even after others such as "-psn_0_1", while
    // "--portable=yes" does not count.
    const Case cases[] = {
        {mac.system_applications(), {}, false},
        {mac.home() / "Applications", {}, false},
        {mac.system_applications() / "Utilities", {}, true},
        {mac.root() / "Volumes/Velmora Tallyfold", {}, true},
        {mac.home() / "Downloads", {}, true},
        {mac.root() / "private/var/folders/xy/T/AppTranslocation/0A1B/d", {}, true},
        {mac.root() / "Volumes/Velmora Tallyfold", {"-psn_0_1", "--portable", "x"}, false},
        {mac.home() / "Downloads", {"--portable=yes"}, true},
    };
    for (const auto& c : cases) {
        mac.make_bundle(c.folder / "VelmoraTallyfold.app", c.args);
        EXPECT_EQ(needs_install(), c.needs) << c.folder;
    }
}

// The targets come in order, system then home, and installed_bundle takes the first of them that
// is a folder.
TEST(InstalledBundle, IsTheFirstTargetThatIsAFolder) {
    test::MacDoubles mac;
    const auto system_copy = mac.system_applications() / "VelmoraTallyfold.app";
    const auto home_copy = mac.home() / "Applications/VelmoraTallyfold.app";
    EXPECT_EQ(detail::install_targets(), (std::vector<fs::path>{system_copy, home_copy}));
    EXPECT_FALSE(installed_bundle());

    fs::create_directories(mac.root() / "elsewhere/VelmoraTallyfold.app");
    fs::create_directories(mac.home() / "Applications");
    // A link to a folder counts as a folder, so the home copy is found through it.
    fs::create_directory_symlink(mac.root() / "elsewhere/VelmoraTallyfold.app", home_copy);
    EXPECT_EQ(installed_bundle(), home_copy);

    // A plain file at the system target is passed over, and the home copy still wins.
    test::write_file(system_copy, "a file, not a bundle");
    EXPECT_EQ(installed_bundle(), home_copy);

    fs::remove(system_copy);
    // Once the system target is a real folder, it comes first again.
    fs::create_directory(system_copy);
    EXPECT_EQ(installed_bundle(), system_copy);
}

// Without MacDoubles the system target is the literal /Applications, and the home one follows
// HOME, which is set here to a temp folder.
TEST(InstallTargets, AreTheSystemAndTheHomeApplicationsFolders) {
    test::TempDir home;
    test::ScopedEnv home_env("HOME", home.path().string());
    EXPECT_EQ(detail::install_targets(),
              (std::vector<fs::path>{"/Applications/VelmoraTallyfold.app",
                                     home.path() / "Applications/VelmoraTallyfold.app"}));
}

}  // namespace
}  // namespace pellwick::desktop_install_mac
