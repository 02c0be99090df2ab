// Install, update and uninstall on real folders, with the macOS programs replaced by doubles.
#include <fcntl.h>
#include <grp.h>
#include <gtest/gtest.h>
#include <linux/fs.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

#include "pellwick/desktop_install_mac/install.h"
#include "pellwick/desktop_install_mac/locations.h"
#include "pellwick/platform/unique_fd.h"
#include "tests/support/mac_doubles.h"

namespace pellwick::desktop_install_mac {
namespace {
namespace fs = std::filesystem;

// Tests compare these scripts with the installer's whole strings, so any change of wording there
// must be made here too. The move question comes first for a copy that is not yet installed.
const std::string MOVE_QUESTION =
    R"(display dialog "Move Velmora Tallyfold to your Applications folder? It then shows in Launchpad and )"
    R"(Spotlight, and you can delete this download." with title "Velmora Tallyfold" buttons {"Not Now", )"
    R"("Move to Applications"} default button "Move to Applications" with icon note)";
// This question replaces the move question when an installed copy already exists.
const std::string UPDATE_QUESTION =
    R"(display dialog "Update the installed Velmora Tallyfold to this version?" with title "Velmora Tallyfold" )"
    R"(buttons {"Not Now", "Update"} default button "Update" with icon note)";
// The tests below expect this question only after a first install, never after an update.
const std::string DOCK_QUESTION =
    R"(display dialog "Add Velmora Tallyfold to the Dock?" with title "Velmora Tallyfold" buttons )"
    R"({"No Thanks", "Add to Dock"} default button "Add to Dock" with icon note)";
const std::string UNINSTALL_QUESTION =
    R"(display dialog "Uninstall Velmora Tallyfold? You'll be signed out on this Mac. Your chats, connected )"
    R"(apps and settings stay in your account." with title "Velmora Tallyfold" buttons {"Cancel", "Uninstall"} )"
    R"(default button "Uninstall" with icon note)";

// Builds a one-button OK dialog the way the installer shows its messages. The text goes in as it
// is, with no escaping.
std::string message(const std::string& text) {
    return "display dialog \"" + text +
           "\" with title \"Velmora Tallyfold\" buttons {\"OK\"} default button 1";
}

// The literal must already be escaped for the script. The test with quotes in its path passes the
// escaped form.
std::string finder(const std::string& literal) {
    return "tell application \"Finder\" to delete POSIX file \"" + literal + "\"";
}

// lstat describes a link itself, not what it leads to. Errors are ignored, so a missing path gives
// the all-zero value-initialised struct.
struct stat stat_of(const fs::path& path) {
    struct stat info {};
    ::lstat(path.c_str(), &info);
    return info;
}

// A bundle with what a real one holds: an executable, resources with old times, links (one dangling,
// one absolute) and a read-only folder.
fs::path make_download(test::MacDoubles& mac, const fs::path& folder) {
    const auto bundle = mac.make_bundle(folder / "VelmoraTallyfold.app");
    // The executable needs its run bits, and the copy must keep them.
    fs::permissions(bundle / "Contents/MacOS/velmora-tallyfold", fs::perms(0755));
    fs::create_directories(bundle / "Contents/Frameworks/Engine.framework/Versions/A");
    test::write_file(bundle / "Contents/Frameworks/Engine.framework/Versions/A/Engine", "engine v2");
    // These relative links mirror a framework's layout. The copy must keep their text, not resolve
    // them.
    fs::create_symlink("A", bundle / "Contents/Frameworks/Engine.framework/Versions/Current");
    fs::create_symlink("Versions/Current/Engine", bundle / "Contents/Frameworks/Engine.framework/Engine");
    // This link leads nowhere, so a copy that follows links would fail on it.
    fs::create_symlink("../Missing/Nothing", bundle / "Contents/Frameworks/dangling");
    fs::create_symlink("/etc/hostname", bundle / "Contents/Frameworks/absolute");
    fs::create_directories(bundle / "Contents/Resources");
    test::write_file(bundle / "Contents/Resources/desktop.env", "TALLYFOLD_BUILD=2\n");
    fs::permissions(bundle / "Contents/Resources/desktop.env", fs::perms(0640));
    // utimensat takes the access time first, then the modification time. The nanoseconds are
    // nonzero so that a copy that drops them fails expect_same_tree.
    const struct timespec old_times[2] = {{1000000000, 5}, {1200000000, 7}};
    ::utimensat(AT_FDCWD, (bundle / "Contents/Resources/desktop.env").c_str(), old_times, 0);
    // This is set last, because once the folder is 0555 a non-root process can add nothing to it.
    fs::permissions(bundle / "Contents/Resources", fs::perms(0555));
    return bundle;
}

// Checks that `copy` is `original` entry by entry: same kinds, content, bits, times and link texts.
// Access times are checked on one file only: copying reads, and so touches, the original's.
void expect_same_tree(const fs::path& original, const fs::path& copy) {
    // The original's, from before the copy read it; checked before this reads the copy in turn.
    EXPECT_EQ(stat_of(copy / "Contents/Resources/desktop.env").st_atim.tv_sec, 1000000000);
    // Entries are counted so they can be compared with the copy's count at the end.
    size_t entries = 0;
    for (const auto& entry : fs::recursive_directory_iterator(original)) {
        const auto relative = entry.path().lexically_relative(original);
        const auto twin = copy / relative;
        const auto a = stat_of(entry.path()), b = stat_of(twin);
        ++entries;
        // This compares type and permission bits together, so desktop.env's 0640 must arrive as
        // 0640. ASSERT ends the walk at the first mismatch, because later checks would compare
        // unlike entries.
        ASSERT_EQ(a.st_mode, b.st_mode) << relative;
        // For links only the text is compared: the dangling one has no target to stat.
        if (S_ISLNK(a.st_mode)) {
            EXPECT_EQ(fs::read_symlink(entry.path()), fs::read_symlink(twin)) << relative;
            continue;
        }
        // Seconds and nanoseconds are checked separately. desktop.env, for example, must carry
        // 1200000000 s and 7 ns.
        EXPECT_EQ(a.st_mtim.tv_sec, b.st_mtim.tv_sec) << relative;
        EXPECT_EQ(a.st_mtim.tv_nsec, b.st_mtim.tv_nsec) << relative;
        if (S_ISREG(a.st_mode)) {
            EXPECT_EQ(test::read_file(entry.path()), test::read_file(twin)) << relative;
        }
    }
    // Counting the copy catches entries found only there, such as a file left over from an old
    // version.
    size_t copied = std::distance(fs::recursive_directory_iterator(copy), fs::recursive_directory_iterator());
    EXPECT_EQ(copied, entries);
}

TEST(InstallAndLaunch, FirstInstallCopiesTheBundleAddsTheDockTileAndStartsTheCopy) {
    test::MacDoubles mac;
    const auto bundle = make_download(mac, mac.root() / "Volumes/Velmora Tallyfold");
    // Dialog answers are used in order: the move question, then the Dock question.
    mac.dialog_answers({"Move to Applications", "Add to Dock"});

    EXPECT_TRUE(install_and_launch(false));

    const auto target = mac.system_applications() / "VelmoraTallyfold.app";
    expect_same_tree(bundle, target);
    // The recursive walk never yields the bundle folder itself, so that folder's mode is checked
    // on its own.
    EXPECT_EQ(stat_of(target).st_mode, stat_of(bundle).st_mode);
    EXPECT_FALSE(fs::exists(mac.system_applications() / "VelmoraTallyfold.app.new"));
    EXPECT_TRUE(fs::exists(bundle)) << "the download stays where it is";
    EXPECT_EQ(mac.scripts(), (std::vector<std::string>{MOVE_QUESTION, DOCK_QUESTION}));
    // The quarantine attribute is removed recursively from the installed copy, not from the
    // download.
    EXPECT_EQ(mac.calls("xattr").at(0).args,
              (std::vector<std::string>{"-dr", "com.apple.quarantine", target.string()}));
    const auto dock = mac.calls("defaults");
    ASSERT_EQ(dock.size(), 1u);
    // The fifth argument of the defaults call carries the new tile, with the copy's path ending in
    // a slash.
    EXPECT_NE(dock[0].args.at(4).find("<string>" + target.string() + "/</string>"), std::string::npos);
    EXPECT_EQ(mac.calls("killall").size(), 1u);
    // wait_for is used because the launch's record may arrive after install_and_launch returns.
    const auto opened = mac.wait_for("open");
    ASSERT_EQ(opened.size(), 1u);
    // The -n flag makes open start a new instance of the installed copy.
    EXPECT_EQ(opened[0].args, (std::vector<std::string>{"-n", target.string()}));
}

TEST(InstallAndLaunch, GoesToTheHomeApplicationsWhenTheSystemOneCantBeWritten) {
    test::MacDoubles mac;
    // Root may write anywhere, so a folder that isn't there stands for one the user can't write.
    fs::remove(mac.system_applications());
    const auto bundle = make_download(mac, mac.home() / "Downloads");
    mac.dialog_answers({"Move to Applications", "No Thanks"});

    EXPECT_TRUE(install_and_launch(false));

    const auto target = mac.home() / "Applications/VelmoraTallyfold.app";
    expect_same_tree(bundle, target);
    // The fallback must not recreate the missing system folder.
    EXPECT_FALSE(fs::exists(mac.system_applications()));
    EXPECT_TRUE(mac.calls("defaults").empty()) << "no Dock tile without a yes";
    EXPECT_EQ(mac.wait_for("open").at(0).args, (std::vector<std::string>{"-n", target.string()}));
}

// Both install places are tried. The stale .new folder must go. The file found only in the old
// version must also go, which expect_same_tree's entry count checks.
TEST(InstallAndLaunch, UpdateReplacesTheInstalledCopyInPlaceWithoutTheDockQuestion) {
    for (bool in_home : {false, true}) {
        test::MacDoubles mac;
        const auto installed =
            (in_home ? mac.home() / "Applications" : mac.system_applications()) / "VelmoraTallyfold.app";
        fs::create_directories(installed / "Contents");
        test::write_file(installed / "Contents/only-in-the-old-version", "old");
        // What an interrupted install left beside it.
        fs::create_directories(installed.string() + ".new/Contents/half-copied");
        const auto bundle = make_download(mac, mac.root() / "Volumes/Velmora Tallyfold");
        mac.dialog_answers({"Update"});

        EXPECT_TRUE(install_and_launch(false));

        expect_same_tree(bundle, installed);
        EXPECT_FALSE(fs::exists(installed.string() + ".new"));
        // In the home case, an update must not add a second copy to the system folder.
        EXPECT_FALSE(fs::exists(mac.system_applications() / "VelmoraTallyfold.app") && in_home);
        EXPECT_EQ(mac.scripts(), std::vector<std::string>{UPDATE_QUESTION});
        EXPECT_TRUE(mac.calls("defaults").empty());
        EXPECT_EQ(mac.wait_for("open").at(0).args, (std::vector<std::string>{"-n", installed.string()}));
    }
}

// Runs `work` as an ordinary user who owns the test's folder, except `kept_by_root` (which it then can't
// write), and answers its result. Root may write and remove anything, so as root the work runs in a child
// process that has given root up for the user "nobody"; run as another user, it runs in place and
// `kept_by_root` is made read-only for the while.
bool as_ordinary_user(test::MacDoubles& mac, const std::function<bool()>& work,
                      const std::optional<fs::path>& kept_by_root = {}) {
    // As a non-root user the work runs in this process. Afterwards kept_by_root is set to 0755,
    // whatever its mode was before.
    if (::geteuid() != 0) {
        if (kept_by_root) fs::permissions(*kept_by_root, fs::perms(0555));
        const bool result = work();
        if (kept_by_root) fs::permissions(*kept_by_root, fs::perms(0755));
        return result;
    }
    constexpr uid_t NOBODY = 65534;
    // Paths whose string starts with kept_by_root stay owned by root. Everything else goes to
    // NOBODY.
    const auto owner = [&](const fs::path& path) {
        return kept_by_root && path.string().starts_with(kept_by_root->string()) ? 0 : NOBODY;
    };
    ::lchown(mac.root().c_str(), NOBODY, NOBODY);
    // The doubles of an earlier step (the launched copy's "open") may still add and remove their records in
    // the folder: an entry that goes while the walk reads its folder makes the walk start again.
    for (int walk = 1;; ++walk) {
        try {
            for (const auto& entry : fs::recursive_directory_iterator(mac.root()))
                ::lchown(entry.path().c_str(), owner(entry.path()), owner(entry.path()));
            break;
        } catch (const fs::filesystem_error&) {
            if (walk == 5) throw;
        }
    }
    // Giving up root is done in a child, because after setuid the process could not get root back
    // for the following steps.
    const pid_t child = ::fork();
    if (child == 0) {
        // Groups go first, then the gid, then the uid: once the uid is NOBODY, the process could
        // no longer change its groups. Exit code 2 means the privileges were not dropped.
        if (::setgroups(0, nullptr) != 0 || ::setgid(NOBODY) != 0 || ::setuid(NOBODY) != 0) ::_exit(2);
        ::_exit(work() ? 1 : 0);
    }
    int status = 0;
    ::waitpid(child, &status, 0);
    // A status below 2 means the work ran. A crash, a signal or exit code 2 fails here.
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) < 2) << "the child ran: " << status;
    return WIFEXITED(status) && WEXITSTATUS(status) == 1;
}

// The system copy is kept by root. The update therefore lands in the home Applications folder, the
// old copy stays as it was, and installed_bundle() still reports the system copy.
TEST(InstallAndLaunch, UpdateOfACopyTheUserCantReplaceGoesToTheHomeApplications) {
    test::MacDoubles mac;
    const auto old_copy = mac.system_applications() / "VelmoraTallyfold.app";
    fs::create_directories(old_copy / "Contents");
    test::write_file(old_copy / "Contents/version", "1");
    const auto bundle = make_download(mac, mac.root() / "Volumes/Velmora Tallyfold");
    mac.dialog_answers({"Update"});

    EXPECT_TRUE(as_ordinary_user(
        mac, [] { return install_and_launch(false); }, mac.system_applications()));

    const auto home_copy = mac.home() / "Applications/VelmoraTallyfold.app";
    expect_same_tree(bundle, home_copy);
    EXPECT_EQ(test::read_file(old_copy / "Contents/version"), "1");
    EXPECT_EQ(installed_bundle(), old_copy);
    EXPECT_EQ(mac.scripts(), std::vector<std::string>{UPDATE_QUESTION});
    EXPECT_EQ(mac.wait_for("open").at(0).args, (std::vector<std::string>{"-n", home_copy.string()}));
}

// A copy carries the download's read-only folder (its mode is set last); an ordinary user must still be
// able to replace it with the next update, and again with the one after.
TEST(InstallAndLaunch, AnOrdinaryUserUpdatesTwiceInARowOverReadOnlyFolders) {
    test::MacDoubles mac;
    const auto bundle = make_download(mac, mac.root() / "Volumes/Velmora Tallyfold");
    const auto installed = mac.system_applications() / "VelmoraTallyfold.app";
    // Three runs use these four answers: the first install takes the move and Dock answers, and
    // each later run takes one "Update".
    mac.dialog_answers({"Move to Applications", "No Thanks", "Update", "Update"});

    for (const std::string version : {"1", "2", "3"}) {
        // Each version rewrites the executable, so the installed copy shows which run made it.
        test::write_file(bundle / "Contents/MacOS/velmora-tallyfold", "#!/bin/sh\n# " + version + "\n");
        EXPECT_TRUE(as_ordinary_user(mac, [] { return install_and_launch(false); })) << version;
        EXPECT_EQ(test::read_file(installed / "Contents/MacOS/velmora-tallyfold"),
                  "#!/bin/sh\n# " + version + "\n");
        // Masking with 07777 keeps only the permission bits, so the copied Resources folder must
        // still be 0555.
        EXPECT_EQ(stat_of(installed / "Contents/Resources").st_mode & 07777, 0555u);
        EXPECT_FALSE(fs::exists(installed.string() + ".new")) << version;
    }
    EXPECT_EQ(mac.scripts(),
              (std::vector<std::string>{MOVE_QUESTION, DOCK_QUESTION, UPDATE_QUESTION, UPDATE_QUESTION}));
    // Each of the three runs launches its copy once.
    EXPECT_EQ(mac.wait_for("open", 3).size(), 3u);
}

// A failed copy leaves its staging copy, read-only folders and all; the next install must clear it.
TEST(InstallAndLaunch, AnOrdinaryUsersNextInstallClearsTheStagingCopyAFailedOneLeft) {
    test::MacDoubles mac;
    const auto bundle = make_download(mac, mac.home() / "Downloads");
    const auto installed = mac.system_applications() / "VelmoraTallyfold.app";
    ::mkfifo((bundle / "Contents/pipe").c_str(), 0644);
    // Answers are used in order: move, OK for the error message, move again, then "No Thanks" at
    // the Dock question.
    mac.dialog_answers({"Move to Applications", "OK", "Move to Applications", "No Thanks"});

    EXPECT_FALSE(as_ordinary_user(mac, [] { return install_and_launch(false); }));
    // desktop.env in the staging copy shows the failure came after the read-only Resources folder
    // was copied.
    ASSERT_TRUE(fs::exists(installed.string() + ".new/Contents/Resources/desktop.env"));
    // Once the pipe is removed, the second run can copy everything.
    fs::remove(bundle / "Contents/pipe");
    EXPECT_TRUE(as_ordinary_user(mac, [] { return install_and_launch(false); }));

    const auto scripts = mac.scripts();
    ASSERT_EQ(scripts.size(), 4u);
    EXPECT_TRUE(scripts[1].starts_with("display dialog \"Couldn't install: ")) << scripts[1];
    // Nothing was installed by the first run, so the second run is a first install: it asks the
    // move question, then the Dock question.
    EXPECT_EQ(scripts[3], DOCK_QUESTION);
    EXPECT_EQ(test::read_file(installed / "Contents/Resources/desktop.env"), "TALLYFOLD_BUILD=2\n");
    EXPECT_FALSE(fs::exists(installed / "Contents/pipe"));
    EXPECT_FALSE(fs::exists(installed.string() + ".new"));
}

// Reads the inode flags, sets or clears the immutable bit, and writes them back. It returns false
// if the open or either ioctl fails. O_NOFOLLOW makes a link fail instead of touching its target,
// and O_NONBLOCK keeps the open from waiting on a FIFO.
bool set_immutable(const fs::path& path, bool on) {
    platform::UniqueFd file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
    int flags = 0;
    if (!file || ::ioctl(file.get(), FS_IOC_GETFLAGS, &flags) != 0) return false;
    flags = on ? flags | FS_IMMUTABLE_FL : flags & ~FS_IMMUTABLE_FL;
    return ::ioctl(file.get(), FS_IOC_SETFLAGS, &flags) == 0;
}

// This returns false when the entry can't be opened or its flags can't be read.
bool is_immutable(const fs::path& path) {
    platform::UniqueFd file(::open(path.c_str(), O_RDONLY | O_NONBLOCK | O_NOFOLLOW | O_CLOEXEC));
    int flags = 0;
    return file && ::ioctl(file.get(), FS_IOC_GETFLAGS, &flags) == 0 && (flags & FS_IMMUTABLE_FL);
}

// Clears the immutable flag of everything below the folder on leaving, so that the folder can go.
struct ImmutableCleared {
    fs::path folder;
    // Any walk error ends the cleanup silently. Links are skipped because the O_NOFOLLOW open
    // would fail on them.
    ~ImmutableCleared() {
        std::error_code error;
        for (fs::recursive_directory_iterator it(folder, error), end; !error && it != end;
             it.increment(error)) {
            if (!it->is_symlink()) set_immutable(it->path(), false);
        }
    }
};

// An immutable entry takes no further change: its times must be set before its flags, and the copy it
// leaves must not stop the next update.
TEST(InstallAndLaunch, AnImmutableEntryIsCopiedWithItsTimesAndFlagAndReplacedByTheNextUpdate) {
    test::MacDoubles mac;
    // This is declared after mac, so it is destroyed first and the flags are cleared before mac
    // is.
    ImmutableCleared cleared{mac.root()};
    const auto bundle = make_download(mac, mac.root() / "Volumes/Velmora Tallyfold");
    const auto engine = fs::path("Contents/Frameworks/Engine.framework/Versions/A/Engine");
    // The times are set before the flag, because utimensat fails once the file is immutable.
    const struct timespec old_times[2] = {{1100000000, 0}, {1300000000, 9}};
    ::utimensat(AT_FDCWD, (bundle / engine).c_str(), old_times, 0);
    // Setting the flag needs privilege and file system support, so without them the test skips.
    if (!set_immutable(bundle / engine, true)) GTEST_SKIP() << "this file system or user can't set the flag";
    const auto installed = mac.system_applications() / "VelmoraTallyfold.app";
    mac.dialog_answers({"Move to Applications", "No Thanks", "Update"});

    // On failure, the last script, usually the error dialog, is printed.
    EXPECT_TRUE(install_and_launch(false)) << mac.scripts().back();
    expect_same_tree(bundle, installed);
    EXPECT_TRUE(is_immutable(installed / engine));

    // This run answers "Update", so it must replace an installed tree that holds an immutable
    // file.
    EXPECT_TRUE(install_and_launch(false)) << mac.scripts().back();
    EXPECT_TRUE(is_immutable(installed / engine));
    // The second run must still carry the modification seconds from old_times[1].
    EXPECT_EQ(stat_of(installed / engine).st_mtim.tv_sec, 1300000000);
    EXPECT_EQ(mac.scripts(), (std::vector<std::string>{MOVE_QUESTION, DOCK_QUESTION, UPDATE_QUESTION}));
}

// The answer comes before running_elsewhere matters, so both cases return false. Only one double
// is called, for the dialog.
TEST(InstallAndLaunch, AnsweredNotNowChangesNothing) {
    for (bool running_elsewhere : {false, true}) {
        test::MacDoubles mac;
        make_download(mac, mac.home() / "Downloads");
        mac.dialog_answers({"Not Now"});
        EXPECT_FALSE(install_and_launch(running_elsewhere));
        EXPECT_EQ(mac.scripts(), std::vector<std::string>{MOVE_QUESTION});
        EXPECT_EQ(mac.calls().size(), 1u);
        EXPECT_TRUE(fs::is_empty(mac.system_applications()));
    }
}

// When another copy runs, the move answer leads to the quit message instead of a copy, and the
// call still returns true.
TEST(InstallAndLaunch, WhileAnotherCopyRunsTellsTheUserToQuitItAndCopiesNothing) {
    test::MacDoubles mac;
    make_download(mac, mac.home() / "Downloads");
    mac.dialog_answers({"Move to Applications"});
    EXPECT_TRUE(install_and_launch(true));
    EXPECT_EQ(
        mac.scripts(),
        (std::vector<std::string>{
            MOVE_QUESTION,
            message("Velmora Tallyfold is open. Quit it first, then open this copy again to update it.")}));
    EXPECT_EQ(mac.calls().size(), 2u);
    EXPECT_TRUE(fs::is_empty(mac.system_applications()));
}

// Each case must fail with a "Couldn't install" message that names what went wrong. It must make
// no xattr or open call and leave no installed copy.
TEST(InstallAndLaunch, AFailedCopyTellsWhyAndRunsOn) {
    struct Case {
        std::string name;
        std::function<void(test::MacDoubles&, const fs::path&)> spoil;
        std::vector<std::string> named;  // what the reason must name
    };
    const Case cases[] = {
        {"entries that can't be copied",
         [](test::MacDoubles&, const fs::path& bundle) {
             ::mkfifo((bundle / "Contents/pipe-one").c_str(), 0644);
             ::mkfifo((bundle / "Contents/Resources/pipe-two").c_str(), 0644);
         },
         {"Contents/pipe-one", "Contents/Resources/pipe-two"}},
        {"an Applications folder that can't be made",
         [](test::MacDoubles& mac, const fs::path&) {
             // With the system folder gone the install falls back to the home Applications folder.
             // A plain file at that path stops the folder from being made.
             fs::remove(mac.system_applications());
             test::write_file(mac.home() / "Applications", "a file in the way");
         },
         {"Applications"}},
    };
    for (const auto& c : cases) {
        test::MacDoubles mac;
        const auto bundle = mac.make_bundle(mac.home() / "Downloads/VelmoraTallyfold.app");
        // The bare bundle gets a Resources folder so the second FIFO has somewhere to go.
        fs::create_directories(bundle / "Contents/Resources");
        c.spoil(mac, bundle);
        mac.dialog_answers({"Move to Applications"});

        EXPECT_FALSE(install_and_launch(false)) << c.name;

        const auto scripts = mac.scripts();
        ASSERT_EQ(scripts.size(), 2u) << c.name;
        EXPECT_TRUE(scripts[1].starts_with("display dialog \"Couldn't install: ")) << scripts[1];
        for (const auto& part : c.named) EXPECT_NE(scripts[1].find(part), std::string::npos) << scripts[1];
        EXPECT_TRUE(mac.calls("xattr").empty()) << c.name;
        EXPECT_TRUE(mac.calls("open").empty()) << c.name;
        EXPECT_FALSE(fs::exists(mac.system_applications() / "VelmoraTallyfold.app")) << c.name;
    }
}

// Outside a bundle, install and uninstall both return false and no double is called.
TEST(InstallAndLaunch, OutsideABundleDoesNothing) {
    test::MacDoubles mac;
    mac.act_as(mac.root() / "build/velmora-tallyfold", false, platform::Os::mac);
    EXPECT_FALSE(install_and_launch(false));
    EXPECT_FALSE(uninstall(false));
    EXPECT_TRUE(mac.calls().empty());
}

// The six sign-in paths, with something in each, and the rest of the data folder.
void sign_in(test::MacDoubles& mac) {
    const auto library = mac.home() / "Library";
    const auto data = library / "Application Support/VelmoraTallyfold";
    fs::create_directories(data / "webview/cookies");
    test::write_file(data / "webview/cookies/db", "session");
    test::write_file(data / "server.txt", "https://team.example");
    test::write_file(data / ".instance.lock", "");
    for (const char* folder : {"WebKit", "HTTPStorages", "Caches"}) {
        fs::create_directories(library / folder / "com.dovivevovaz.tallyfold/x");
        fs::create_directories(library / folder / "com.other.app");
    }
    fs::create_directories(library / "Cookies");
    test::write_file(library / "Cookies/com.dovivevovaz.tallyfold.binarycookies", "cookie");
}

void expect_signed_out(test::MacDoubles& mac, bool signed_out) {
    const auto library = mac.home() / "Library";
    // The lock file and the other app's WebKit folder must remain either way.
    for (const auto& path : detail::sign_in_paths()) EXPECT_EQ(fs::exists(path), !signed_out) << path;
    EXPECT_TRUE(fs::exists(library / "Application Support/VelmoraTallyfold/.instance.lock"));
    EXPECT_TRUE(fs::exists(library / "WebKit/com.other.app"));
}

std::string dock_with_both_copies(const test::MacDoubles& mac) {
    return R"(<?xml version="1.0" encoding="UTF-8"?><plist version="1.0"><dict><key>persistent-apps</key><array>)"
           "<dict><key>tile-data</key><dict><key>file-data</key><dict><key>_CFURLString</key><string>" +
           (mac.system_applications() / "VelmoraTallyfold.app/").string() +
           "</string></dict></dict></dict>"
           "<dict><key>tile-data</key><dict><key>file-data</key><dict><key>_CFURLString</key><string>file:/"
           "/" +
           (mac.home() / "Applications/VelmoraTallyfold.app/").string() + "</string></dict></dict></dict>" +
           "</array></dict></plist>";
}

// Only the system copy is trashed, and the home copy stays. The first defaults call is answered
// with the plist above. The second call's input is the list written back, with neither tile.
TEST(Uninstall, TrashesTheFirstInstalledCopyAndTakesEveryTileAndTheSignInAway) {
    test::MacDoubles mac;
    const auto system_copy = mac.system_applications() / "VelmoraTallyfold.app";
    const auto home_copy = mac.home() / "Applications/VelmoraTallyfold.app";
    fs::create_directories(system_copy);
    fs::create_directories(home_copy);
    mac.make_bundle(mac.home() / "Downloads/VelmoraTallyfold.app");
    sign_in(mac);
    mac.answer("defaults", dock_with_both_copies(mac));
    mac.dialog_answers({"Uninstall"});

    EXPECT_TRUE(uninstall(false));

    EXPECT_EQ(mac.scripts(),
              (std::vector<std::string>{UNINSTALL_QUESTION, finder(system_copy.string()),
                                        message("Velmora Tallyfold was moved to the Trash.")}));
    const auto dock = mac.calls("defaults");
    ASSERT_EQ(dock.size(), 2u);
    EXPECT_EQ(dock[1].input.find("VelmoraTallyfold.app"), std::string::npos) << dock[1].input;
    EXPECT_NE(dock[1].input.find("<key>persistent-apps</key>"), std::string::npos);
    EXPECT_EQ(mac.calls("killall").size(), 1u);
    expect_signed_out(mac, true);
    EXPECT_TRUE(fs::exists(home_copy));
}

TEST(Uninstall, WhenTheFinderCantMoveTheBundleSaysSoAndStillSignsOut) {
    test::MacDoubles mac;
    const auto system_copy = mac.system_applications() / "VelmoraTallyfold.app";
    fs::create_directories(system_copy);
    sign_in(mac);
    mac.answer("defaults", dock_with_both_copies(mac));
    mac.dialog_answers({"Uninstall"});
    // The Finder step fails. Uninstall still returns true and signs out, and its last message says
    // so.
    mac.exit_status("osascript", 1);  // what osascript does when the Finder answers with an error

    EXPECT_TRUE(uninstall(false));

    EXPECT_EQ(mac.scripts(), (std::vector<std::string>{
                                 UNINSTALL_QUESTION, finder(system_copy.string()),
                                 message("Couldn't move " + system_copy.string() +
                                         " to the Trash. You're signed out on this Mac; move it to the "
                                         "Trash yourself to finish uninstalling.")}));
    EXPECT_EQ(mac.calls("defaults").size(), 2u);
    expect_signed_out(mac, true);
}

TEST(Uninstall, QuietShowsNoDialogButStillSignsOutAndTrashes) {
    test::MacDoubles mac;
    fs::create_directories(mac.system_applications() / "VelmoraTallyfold.app");
    // Quiet means the only script is the Finder one, with no question and no message.
    mac.make_bundle(mac.system_applications() / "VelmoraTallyfold.app");
    sign_in(mac);
    mac.answer("defaults", dock_with_both_copies(mac));

    EXPECT_TRUE(uninstall(true));

    EXPECT_EQ(mac.scripts(), std::vector<std::string>{
                                 finder((mac.system_applications() / "VelmoraTallyfold.app").string())});
    EXPECT_EQ(mac.calls("defaults").size(), 2u);
    expect_signed_out(mac, true);
}

TEST(Uninstall, CancelledChangesNothing) {
    test::MacDoubles mac;
    fs::create_directories(mac.system_applications() / "VelmoraTallyfold.app");
    sign_in(mac);
    mac.answer("defaults", dock_with_both_copies(mac));
    mac.dialog_answers({"Cancel"});

    // A cancelled uninstall returns false after its only call, the question, and every sign-in
    // path is kept.
    EXPECT_FALSE(uninstall(false));

    EXPECT_EQ(mac.scripts(), std::vector<std::string>{UNINSTALL_QUESTION});
    EXPECT_EQ(mac.calls().size(), 1u);
    expect_signed_out(mac, false);
}

TEST(Uninstall, WithoutAnInstalledCopyTrashesTheRunningBundleWithItsPathWhole) {
    test::MacDoubles mac;
    mac.make_bundle(mac.root() / "Volumes/My \"Apps\" \\ Disk/VelmoraTallyfold.app");
    EXPECT_TRUE(uninstall(true));
    EXPECT_EQ(mac.scripts(),
              std::vector<std::string>{
                  finder((mac.root() / "Volumes/My \\\"Apps\\\" \\\\ Disk/VelmoraTallyfold.app").string())});
}

TEST(ForgetSignIn, RemovesFilesAndFoldersButLeavesWhatLinksLeadTo) {
    test::MacDoubles mac;
    // When none of the paths exists, this must do nothing and report nothing.
    detail::forget_sign_in();  // none of the paths exists: nothing to do, nothing to report

    const auto paths = detail::sign_in_paths();
    const auto elsewhere = mac.root() / "elsewhere";
    fs::create_directories(elsewhere / "profile");
    test::write_file(elsewhere / "server.txt", "keep");
    // paths[0] becomes a link to a folder and paths[1] a link to a file, both leading outside the
    // data folder.
    fs::create_directories(paths[0].parent_path());
    fs::create_directory_symlink(elsewhere / "profile", paths[0]);
    fs::create_symlink(elsewhere / "server.txt", paths[1]);

    detail::forget_sign_in();

    // The folder link stays, the file link is removed, and both targets keep their contents.
    EXPECT_TRUE(fs::is_symlink(paths[0])) << "a link to a folder is left alone";
    EXPECT_FALSE(fs::exists(fs::symlink_status(paths[1]))) << "a link to a file goes";
    EXPECT_EQ(test::read_file(elsewhere / "server.txt"), "keep");
    EXPECT_TRUE(fs::exists(elsewhere / "profile"));
}

}  // namespace
}  // namespace pellwick::desktop_install_mac
