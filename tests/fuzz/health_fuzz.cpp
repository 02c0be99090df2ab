// libFuzzer target: arbitrary bytes as the health endpoint's answer (the first byte picks the status), then
// the relay's reading of its callback port. Aborts when anything but a 200 with a JSON object is an
// answer, or when a port outside 1-65535 is read.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "pellwick/desktop/relay.h"
#include "pellwick/desktop/server.h"

namespace {

void require(bool condition) {
    if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace pellwick::desktop;
    if (size == 0) return 0;
    constexpr int STATUSES[] = {200, 200, 200, 200, 200, 200, 204, 201, 302, 404, 500};
    const int status = STATUSES[data[0] % std::size(STATUSES)];
    const std::string body(reinterpret_cast<const char*>(data) + 1, size - 1);

    const auto answer = detail::health_answer(status, body);
    if (!answer) return 0;
    require(status == 200);
    require(answer->is_object());
    if (body.empty()) require(answer->empty());
    if (const auto port = detail::callback_port(*answer)) require(*port >= 1 && *port <= 65535);
    return 0;
}
