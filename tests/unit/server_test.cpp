// Address cleaning, the build settings reader, the address fall-backs and the data folder, on real folders.
#include "pellwick/desktop/server.h"

#include <gtest/gtest.h>

#include "pellwick/desktop/app.h"
#include "pellwick/platform/run_context.h"
#include "tests/support/scoped_run_context.h"
#include "tests/support/temp_dir.h"

namespace pellwick::desktop {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::ScopedEnv;
using test::TempDir;
using test::write_file;

struct CleanCase {
    // An absent value stands for no input at all and cleans to the empty string, like blank text.
    std::optional<std::string> typed;
    std::string expected;
};

// clean_url keeps only the scheme, optional user info, host and port. Path, query, fragment,
// surrounding blanks and trailing slashes go, and control characters inside are dropped. A missing
// scheme becomes http, and the scheme is lower-cased while the host keeps its case. The port is
// not checked as a number: srv:abc is kept. Any other scheme, an empty host, or brackets without a
// valid IPv6 address gives the empty string.
TEST(CleanUrl, Table) {
    const std::vector<CleanCase> cases = {
        {"  192.168.1.2:8001/app/  ", "http://192.168.1.2:8001"},
        {"HTTPS://Srv:8001/x?y#z", "https://Srv:8001"},
        {"srv", "http://srv"},
        {"[::1]:8001", "http://[::1]:8001"},
        {"srv:abc", "http://srv:abc"},
        {"ftp://srv", ""},
        {"http://:8001", ""},
        {"http://[::1", ""},
        {"", ""},
        {" \t\r\n ", ""},
        {std::nullopt, ""},
        // Beyond the basic rows: user info, several "@", trailing slashes, dropped control characters.
        {"http://user:pw@Host:1/p", "http://user:pw@Host:1"},
        {"http://a@b@srv", "http://a@b@srv"},
        {"http://user@:80", ""},
        {"https://srv///", "https://srv"},
        {"\n http://srv \n", "http://srv"},
        {"http://s\tr\rv\n:1", "http://srv:1"},
        {"srv?x=1", "http://srv"},
        {"srv#top", "http://srv"},
        {"HtTp://SRV", "http://SRV"},
        {"ws://srv", ""},
        {"1http://srv", ""},
        {"/", ""},
        // Brackets must hold an IPv6 address.
        {"http://[::ffff:192.168.0.1]:80", "http://[::ffff:192.168.0.1]:80"},
        {"http://[2001:db8:0:0:0:0:0:1]", "http://[2001:db8:0:0:0:0:0:1]"},
        {"http://[fe80::1%eth0]:80", "http://[fe80::1%eth0]:80"},
        {"http://user@[::1]:80", "http://user@[::1]:80"},
        {"http://[192.168.0.1]", ""},
        {"http://[srv]:80", ""},
        {"http://[]", ""},
        {"http://[1::2::3]", ""},
        {"http://[1:2:3:4:5:6:7:8:9]", ""},
        {"http://[12345::1]", ""},
        {"http://[::1.2.3.04]", ""},
        {"srv]:80", ""},
        {"http://us[er@srv", ""},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(clean_url(c.typed), c.expected) << "typed: " << c.typed.value_or("<no value>");
    }
}

// Points the program's folders at a fresh temporary tree and puts the previous context back afterwards.
class FoldersTest : public ::testing::Test {
protected:
    // Every test starts as Linux with the resource folder in place; desktop.env is missing until a
    // test writes it.
    void SetUp() override {
        fs::create_directories(resources());
        use_os(platform::Os::linux);
    }

    // Starts from the context in force before the fixture and changes only the OS and the resource
    // folder, so other fields keep their values.
    void use_os(platform::Os os) {
        auto context = run_context_.previous();
        context.os = os;
        context.resource_dir = resources();
        run_context_.set(context);
    }
    fs::path resources() const { return temp_ / "resources"; }
    fs::path data_home() const { return temp_ / "data"; }
    // On Linux this matches data_dir(), since XDG_DATA_HOME below points at data_home().
    fs::path data_folder() const { return data_home() / "VelmoraTallyfold"; }
    void write_env(const std::string& content) { write_file(resources() / "desktop.env", content); }
    void save_server(const std::string& content) {
        fs::create_directories(data_folder());
        write_file(data_folder() / "server.txt", content);
    }

    // temp_ is declared before xdg_ so it is built first and xdg_ can use its path.
    TempDir temp_;
    ScopedEnv xdg_{"XDG_DATA_HOME", (temp_ / "data").string()};

private:
    test::ScopedRunContext run_context_;
};

struct SettingsCase {
    std::string file;
    std::string key;
    std::string expected;
};

// The first occurrence of a key wins, even when its value is empty, and keys are case-sensitive.
// Only the first = splits a line. Values are trimmed of blanks and tabs but keep their quotes. A
// lone \r also ends a line. A #-prefixed line or one without = matches nothing. Invalid UTF-8
// anywhere empties every key.
TEST_F(FoldersTest, BuildSettingsReader) {
    const std::vector<SettingsCase> cases = {
        {"TALLYFOLD_SERVER_URL = 192.168.1.2:8001\n", "TALLYFOLD_SERVER_URL", "192.168.1.2:8001"},
        {"TALLYFOLD_SERVER_URL=\nTALLYFOLD_SERVER_URL=srv\n", "TALLYFOLD_SERVER_URL", ""},
        {"TALLYFOLD_SERVER_URL=first\nTALLYFOLD_SERVER_URL=second\n", "TALLYFOLD_SERVER_URL", "first"},
        {"tallyfold_server_url=srv\n", "TALLYFOLD_SERVER_URL", ""},
        {"TALLYFOLD_BUILD=a=b", "TALLYFOLD_BUILD", "a=b"},
        {"TALLYFOLD_BUILD=\"q\"", "TALLYFOLD_BUILD", "\"q\""},
        {"#TALLYFOLD_BUILD=x\nTALLYFOLD_BUILD=y", "TALLYFOLD_BUILD", "y"},
        {"no equals sign\nTALLYFOLD_BUILD=z", "TALLYFOLD_BUILD", "z"},
        {"A=1\rTALLYFOLD_BUILD=cr\r\nB=2", "TALLYFOLD_BUILD", "cr"},
        {"A=1\r\nTALLYFOLD_BUILD= crlf \r\n", "TALLYFOLD_BUILD", "crlf"},
        {"TALLYFOLD_BUILD=\t x y \t", "TALLYFOLD_BUILD", "x y"},
        {"TALLYFOLD_BUILD=caf\xc3\xa9", "TALLYFOLD_BUILD", "caf\xc3\xa9"},
        // A file that is not UTF-8 counts as unreadable as a whole.
        {"TALLYFOLD_BUILD=x\nB=\xff", "TALLYFOLD_BUILD", ""},
        {"TALLYFOLD_BUILD=\xc0\xaf", "TALLYFOLD_BUILD", ""},
        {"TALLYFOLD_BUILD=\xed\xa0\x80", "TALLYFOLD_BUILD", ""},
        {"", "TALLYFOLD_BUILD", ""},
    };
    for (const auto& c : cases) {
        // Each case overwrites the same file, so no case sees the previous one's content.
        write_env(c.file);
        EXPECT_EQ(bundled(c.key), c.expected) << "file: " << c.file;
    }
}

// A missing file, and then a folder at its path, both read as empty rather than failing.
TEST_F(FoldersTest, MissingOrUnreadableBuildSettingsReadAsEmpty) {
    EXPECT_EQ(bundled("TALLYFOLD_BUILD"), "");
    fs::create_directories(resources() / "desktop.env");
    EXPECT_EQ(bundled("TALLYFOLD_BUILD"), "");
}

// The bundled address goes through clean_url. A quoted value keeps its quotes and so cleans to
// empty, and server_url then falls back to the default.
TEST_F(FoldersTest, BuildAddressIsCleanedOrAbsent) {
    write_env("TALLYFOLD_SERVER_URL = 192.168.1.2:8001/\n");
    EXPECT_EQ(bundled_server(), "http://192.168.1.2:8001");
    write_env("TALLYFOLD_SERVER_URL=\"http://srv\"\n");
    EXPECT_EQ(bundled_server(), "");
    EXPECT_EQ(server_url(), DEFAULT_SERVER);
}

// The order is: a usable saved address first, then the build setting, then the default. Each step
// below adds the next source.
TEST_F(FoldersTest, ServerUrlFallsBackFromSavedToBuildToDefault) {
    EXPECT_EQ(server_url(), DEFAULT_SERVER);
    // Resolving the address creates the data folder even when nothing is saved.
    EXPECT_TRUE(fs::is_directory(data_folder())) << "resolving creates the data folder";

    write_env("TALLYFOLD_SERVER_URL=build:9000\n");
    EXPECT_EQ(server_url(), "http://build:9000");

    save_server("https://saved:8443\n");
    EXPECT_EQ(server_url(), "https://saved:8443");

    // An unusable saved value is passed over for the build address and left on disk untouched.
    for (const std::string unusable : {"ftp://srv", "", "caf\xff", "http://[::1"}) {
        save_server(unusable);
        EXPECT_EQ(server_url(), "http://build:9000") << unusable;
        EXPECT_EQ(read_file(data_folder() / "server.txt"), unusable) << "an unusable file stays";
    }
    fs::remove(data_folder() / "server.txt");
    // A folder at the saved file's path is also passed over.
    fs::create_directories(data_folder() / "server.txt");
    EXPECT_EQ(server_url(), "http://build:9000");
}

// A regular file where the data home should be makes both folder helpers throw std::system_error.
// server_url still answers, falling through to the build setting or the default.
TEST_F(FoldersTest, ServerUrlSurvivesADataFolderThatCannotBeMade) {
    write_file(data_home(), "a file where the folder should be");
    EXPECT_THROW(data_dir(), std::system_error);
    EXPECT_THROW(saved_server_file(), std::system_error);
    EXPECT_EQ(server_url(), DEFAULT_SERVER);
    write_env("TALLYFOLD_SERVER_URL=build\n");
    EXPECT_EQ(server_url(), "http://build");
}

struct DataDirCase {
    platform::Os os;
    std::optional<std::string> app_data, xdg;
    std::string expected_below_temp;
};

// Linux uses XDG_DATA_HOME when set and non-empty, else HOME/.local/share. macOS always uses
// HOME/Library/Application Support. Windows uses APPDATA when non-empty, else
// USERPROFILE/AppData/Roaming.
TEST_F(FoldersTest, DataDirFollowsEachPlatformsRuleAndIsCreated) {
    const std::vector<DataDirCase> cases = {
        {platform::Os::linux, std::nullopt, "xdg", "xdg/VelmoraTallyfold"},
        {platform::Os::linux, std::nullopt, "", "home/.local/share/VelmoraTallyfold"},
        {platform::Os::linux, std::nullopt, std::nullopt, "home/.local/share/VelmoraTallyfold"},
        {platform::Os::mac, "appdata", "xdg", "home/Library/Application Support/VelmoraTallyfold"},
        {platform::Os::windows, "appdata", "xdg", "appdata/VelmoraTallyfold"},
        {platform::Os::windows, "", "xdg", "profile/AppData/Roaming/VelmoraTallyfold"},
        {platform::Os::windows, std::nullopt, "xdg", "profile/AppData/Roaming/VelmoraTallyfold"},
    };
    ScopedEnv home("HOME", (temp_ / "home").string());
    ScopedEnv profile("USERPROFILE", (temp_ / "profile").string());
    // An absent or empty value is kept as is, since those are the cases under test; any other name
    // is placed below the temporary folder.
    auto below_temp = [&](const std::optional<std::string>& name) -> std::optional<std::string> {
        if (!name || name->empty()) return name;
        return (temp_ / *name).string();
    };
    for (const auto& c : cases) {
        use_os(c.os);
        ScopedEnv app_data("APPDATA", below_temp(c.app_data));
        ScopedEnv xdg("XDG_DATA_HOME", below_temp(c.xdg));
        const fs::path expected = temp_ / c.expected_below_temp;
        EXPECT_EQ(data_dir(), expected) << c.expected_below_temp;
        EXPECT_TRUE(fs::is_directory(expected)) << c.expected_below_temp;
        EXPECT_EQ(saved_server_file(), expected / "server.txt");
        // Removing the folder lets each case check that data_dir creates it afresh.
        fs::remove_all(expected);
    }
}

// target() answers mac only on macOS; Linux reports windows too.
TEST_F(FoldersTest, TargetIsMacOnlyOnMac) {
    use_os(platform::Os::mac);
    EXPECT_EQ(target(), "mac");
    use_os(platform::Os::windows);
    EXPECT_EQ(target(), "windows");
    use_os(platform::Os::linux);
    EXPECT_EQ(target(), "windows");
}

}  // namespace
}  // namespace pellwick::desktop
