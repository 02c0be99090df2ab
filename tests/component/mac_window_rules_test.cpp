// What the macOS window decides without Cocoa: its menu bar, which failed loads are the network's, and the
// caller's origin as text.
#include <gtest/gtest.h>

#include "pellwick/platform/cocoa_rules.h"

namespace pellwick::platform::cocoa {
namespace {

constexpr std::string_view APP_NAME = "Velmora Tallyfold";

// "label key action" per item, "-" for a separator: the menu as a person sees it.
std::vector<std::string> shown(const MenuBarMenu& menu) {
    std::vector<std::string> items;
    for (const auto& item : menu.items) {
        items.push_back(item.separator ? "-" : item.label + " " + item.key + " " + item.standard_action);
    }
    return items;
}

const std::vector<std::string> EDIT = {
    "Undo z undo:",   "Redo Z redo:",           "-", "Cut x cut:", "Copy c copy:",
    "Paste v paste:", "Select All a selectAll:"};

TEST(MacMenuBar, APackagedBuildsAppMenuCarriesItsItemsThenQuitAndEditFollows) {
    int uninstalls = 0;
    const std::vector<Menu> menus = {
        {std::string(APP_NAME), {{"Uninstall Velmora Tallyfold\u2026", [&] { ++uninstalls; }}}}};

    const auto bar = menu_bar(APP_NAME, menus);

    ASSERT_EQ(bar.size(), 2u);
    EXPECT_EQ(bar[0].title, APP_NAME);
    EXPECT_EQ(shown(bar[0]), (std::vector<std::string>{"Uninstall Velmora Tallyfold\u2026  ", "-",
                                                       "Quit Velmora Tallyfold q terminate:"}));
    bar[0].items[0].run();
    EXPECT_EQ(uninstalls, 1);
    EXPECT_EQ(bar[1].title, "Edit");
    EXPECT_EQ(shown(bar[1]), EDIT);
}

TEST(MacMenuBar, WithoutMenusStillHasQuitAndEditAndOtherMenusStandBetween) {
    const auto plain = menu_bar(APP_NAME, {});
    ASSERT_EQ(plain.size(), 2u);
    EXPECT_EQ(shown(plain[0]), std::vector<std::string>{"Quit Velmora Tallyfold q terminate:"});
    EXPECT_EQ(shown(plain[1]), EDIT);

    const auto more = menu_bar(APP_NAME, {{"Help", {{"About", [] {}}}}});
    ASSERT_EQ(more.size(), 3u);
    EXPECT_EQ(more[1].title, "Help");
    EXPECT_EQ(shown(more[1]), std::vector<std::string>{"About  "});
    EXPECT_EQ(more[2].title, "Edit");
}

TEST(MacLoadFailure, OnlyTheNetworksFailuresCount) {
    struct Case {
        const char* domain;
        long code;
        bool network;
    };
    const Case cases[] = {
        {"NSURLErrorDomain", -1004, true},  // can't connect to host
        {"NSURLErrorDomain", -1001, true},  // timed out
        {"NSURLErrorDomain", -1003, true},  // host not found
        {"NSURLErrorDomain", -1009, true},  // not connected to the internet
        {"NSURLErrorDomain", -999, false},  // cancelled: another load took its place
        {"WebKitErrorDomain", 102, false},  // interrupted by a policy decision (a link sent to the browser)
        {"WebKitErrorDomain", 101, false},  // a URL the view can't show
    };
    for (const auto& c : cases)
        EXPECT_EQ(is_network_failure(c.domain, c.code), c.network) << c.domain << c.code;
}

TEST(MacOrigin, IsSchemeHostAndPortOrNull) {
    struct Case {
        const char* protocol;
        const char* host;
        long port;
        const char* origin;
    };
    const Case cases[] = {
        {"http", "127.0.0.1", 8001, "http://127.0.0.1:8001"},
        {"https", "team.example", 0, "https://team.example"},
        {"http", "::1", 8001, "http://[::1]:8001"},
        {"http", "[::1]", 8001, "http://[::1]:8001"},
        {"HTTPS", "Team.Example", 443, "https://team.example"},  // as the caller rule compares it
        {"ftp", "files.example", 0, ""},
        {"", "", 0, "null"},  // a page made from HTML text
        {"about", "", 0, "null"},
        {"file", "", 0, "null"},
    };
    for (const auto& c : cases) EXPECT_EQ(origin_text(c.protocol, c.host, c.port), c.origin) << c.origin;
}

}  // namespace
}  // namespace pellwick::platform::cocoa
