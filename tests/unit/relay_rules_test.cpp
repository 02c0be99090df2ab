// When a relay starts at all: the server's host and the health answer's callback port.
#include <gtest/gtest.h>

#include "pellwick/desktop/callback_relay.h"
#include "pellwick/desktop/relay.h"

namespace pellwick::desktop {
namespace {

TEST(RelayRules, OnlyThisComputersNamesCountAsALocalServer) {
    const std::pair<const char*, bool> cases[] = {
        {"http://127.0.0.1:8001", true},
        {"http://LOCALHOST:8001", true},
        {"https://LocalHost", true},
        {"http://[::1]:8001", true},
        {"http://user:pw@localhost:8001", true},
        {"http://127.0.0.2:8001", false},
        {"http://0.0.0.0:8001", false},
        {"http://192.168.1.20", false},
        {"http://[::2]:8001", false},
        {"https://localhost.example.com", false},
        {"http://localhost@tallyfold.example.com", false},
        {"http://127.0.0.1.nip.io", false},
    };
    // The address is streamed on failure so the failing row is named.
    for (const auto& [address, local] : cases) EXPECT_EQ(detail::is_local_server(address), local) << address;
}

// A number is cut toward zero, so 8765.9 gives 8765 and 0.5 gives 0, which is refused. A string
// may carry surrounding blanks and a plus sign. The result must lie in 1..65535. Huge integers,
// 1e300, booleans, null, containers, a missing key and strings with decimals, hex or inner spaces
// give no port.
TEST(RelayRules, TheCallbackPortIsAWholeNumberFromOneTo65535) {
    using nlohmann::json;
    const std::pair<json, std::optional<int>> cases[] = {
        {json{{"callback_port", 8765}}, 8765},
        {json{{"callback_port", 8765.9}}, 8765},
        {json{{"callback_port", "8765"}}, 8765},
        {json{{"callback_port", " 8765\t"}}, 8765},
        {json{{"callback_port", "+8765"}}, 8765},
        {json{{"callback_port", 1}}, 1},
        {json{{"callback_port", 65535}}, 65535},
        {json{{"callback_port", 0.5}}, std::nullopt},
        {json{{"callback_port", 0}}, std::nullopt},
        {json{{"callback_port", 65536}}, std::nullopt},
        {json{{"callback_port", -8765}}, std::nullopt},
        {json{{"callback_port", 18446744073709551615ull}}, std::nullopt},
        {json{{"callback_port", 1e300}}, std::nullopt},
        {json{{"callback_port", ""}}, std::nullopt},
        {json{{"callback_port", "   "}}, std::nullopt},
        {json{{"callback_port", "eighty"}}, std::nullopt},
        {json{{"callback_port", "87 65"}}, std::nullopt},
        {json{{"callback_port", "8765.0"}}, std::nullopt},
        {json{{"callback_port", "0x2000"}}, std::nullopt},
        {json{{"callback_port", nullptr}}, std::nullopt},
        {json{{"callback_port", false}}, std::nullopt},
        {json{{"callback_port", true}}, std::nullopt},
        {json{{"callback_port", json::array({8765})}}, std::nullopt},
        {json{{"callback_port", json::object()}}, std::nullopt},
        {json{{"status", "ok"}}, std::nullopt},
        {json::object(), std::nullopt},
        {json::array(), std::nullopt},
    };
    // dump() prints the failing answer as JSON.
    for (const auto& [answer, port] : cases) EXPECT_EQ(detail::callback_port(answer), port) << answer.dump();
}

// A path must equal one of the five exactly. A trailing slash, another letter case, a query, a
// fragment, percent-encoding, a doubled slash or a full URL are all refused.
TEST(RelayRules, OnlyTheFiveReturnPathsAreForwardedExactly) {
    for (auto path : {"/auth/callback", "/oauth/callback", "/mcp/oauth/callback", "/github/oauth/callback",
                      "/google/oauth/callback"})
        EXPECT_TRUE(is_callback_path(path)) << path;
    // Pins the list's size, so adding a sixth path fails here.
    EXPECT_EQ(CALLBACK_PATHS.size(), 5u) << "no path beyond the five";
    for (auto path : {"/auth/callback/", "/Auth/callback", "/", "", "/auth/callback?x", "//auth/callback",
                      "/auth/callback%2F", "http://127.0.0.1/auth/callback", "/auth/callback#x"})
        EXPECT_FALSE(is_callback_path(path)) << path;
}

}  // namespace
}  // namespace pellwick::desktop
