#include "pellwick/desktop_install/sign_in.h"

#include <windows.h>

#include <chrono>

#include "pellwick/desktop_install/locations.h"
#include "tests/windows/hold.h"
#include "tests/windows/profile.h"

namespace pellwick::desktop_install {
namespace {

using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

class ForgetSignIn : public test::WindowsProfile {
  protected:
    // webview and server.txt of either kind, and the lock file.
    void make_entries(bool swapped_kinds) {
        std::filesystem::create_directories(data_dir());
        const auto folder_entry = data_dir() / (swapped_kinds ? "server.txt" : "webview");
        const auto file_entry = data_dir() / (swapped_kinds ? "webview" : "server.txt");
        std::filesystem::create_directories(folder_entry / "Default" / "Cache");
        test::write_file(folder_entry / "Default" / "Cookies", "session");
        test::write_file(file_entry, "https://chat.example.test");
        test::write_file(data_dir() / ".instance.lock", "");
        test::write_file(data_dir() / "keep.txt", "not part of the sign-in");
    }
    bool entries_gone() const {
        for (auto name : {"webview", "server.txt", ".instance.lock"})
            if (std::filesystem::exists(data_dir() / name)) return false;
        return true;
    }
};

TEST_F(ForgetSignIn, RemovesEntriesOfEitherKindAndNothingElse) {
    for (bool swapped : {false, true}) {
        make_entries(swapped);
        EXPECT_TRUE(forget_sign_in());
        EXPECT_TRUE(entries_gone());
        EXPECT_TRUE(std::filesystem::exists(data_dir() / "keep.txt"));
    }
}

TEST_F(ForgetSignIn, NothingToForgetIsDoneAtOnce) {
    EXPECT_TRUE(forget_sign_in()) << "no data folder";
    std::filesystem::create_directories(data_dir());
    EXPECT_TRUE(forget_sign_in()) << "an empty data folder";
    EXPECT_FALSE(std::filesystem::exists(data_dir() / "webview"));
}

TEST_F(ForgetSignIn, AnEntryHeldForTheWholeWaitIsLeftAfterAboutTenSeconds) {
    make_entries(false);
    test::HeldFile cookies(data_dir() / "webview" / "Default" / "Cookies");
    ASSERT_TRUE(cookies.held());
    const auto start = Clock::now();
    EXPECT_FALSE(forget_sign_in());
    const auto took = Clock::now() - start;
    EXPECT_GE(took, 10s);
    EXPECT_LT(took, 30s);
    EXPECT_TRUE(std::filesystem::exists(data_dir() / "webview" / "Default" / "Cookies"));
    EXPECT_FALSE(std::filesystem::exists(data_dir() / "server.txt")) << "the other entries are not held";
    EXPECT_FALSE(std::filesystem::exists(data_dir() / ".instance.lock"));
}

TEST_F(ForgetSignIn, AnEntryReleasedWithinTheWaitIsRemovedOnALaterPass) {
    make_entries(false);
    test::HeldFile cookies(data_dir() / "webview" / "Default" / "Cookies");
    cookies.release_after(3s);
    const auto start = Clock::now();
    EXPECT_TRUE(forget_sign_in());
    const auto took = Clock::now() - start;
    EXPECT_GE(took, 3s);
    EXPECT_LT(took, 9s) << "tried again soon after the release, well before the ten seconds";
    EXPECT_TRUE(entries_gone());
}

// A link (a junction, or a symbolic link as Wine shows a Linux one) at or inside "webview" is removed
// itself at most: the files of what it points to belong to someone else and stay. (Wine can remove no
// link to a folder, so the result here says that something was left.)
TEST_F(ForgetSignIn, NeverFollowsALink) {
    const auto elsewhere = home() / "Documents";
    std::filesystem::create_directories(elsewhere / "inner");
    test::write_file(elsewhere / "inner" / "letter.txt", "keep me");
    int moved = 0;
    for (const char* link : {"webview\\Default\\linked", "webview"}) {
        make_entries(false);
        if (std::string_view(link) == "webview") std::filesystem::remove_all(data_dir() / "webview");
        test::make_link(elsewhere, data_dir() / link);
        forget_sign_in(1s);
        EXPECT_EQ(test::read_file(elsewhere / "inner" / "letter.txt"), "keep me") << link;
        // Out of the way, without following the link, for the next case.
        ASSERT_TRUE(MoveFileW(data_dir().c_str(), (home() / ("old-data-" + std::to_string(++moved))).c_str()));
    }
}

}  // namespace
}  // namespace pellwick::desktop_install
