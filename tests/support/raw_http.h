#pragma once
// HTTP as bytes on a loopback socket, for tests that must send exactly what they mean (broken requests
// included) and see exactly what came back.
#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace pellwick::test {

struct RawAnswer {
    std::string status_line;
    int status = 0;
    std::vector<std::pair<std::string, std::string>> headers;  // in order, names as sent
    std::string body;

    // The value of the first header of that name (any letter case), or nothing.
    std::optional<std::string> header(std::string_view name) const;
};

// Sends the bytes to host:port, says it has no more to send, and reads until the other end closes (or the
// limit passes). Empty text when it could not connect.
std::string raw_exchange(int port, std::string_view request,
                         std::chrono::milliseconds limit = std::chrono::seconds(90),
                         const std::string& host = "127.0.0.1");
// The answer in the bytes, or nothing when they hold no complete HTTP answer head.
std::optional<RawAnswer> parse_answer(const std::string& raw);

}  // namespace pellwick::test
