// libFuzzer target: arbitrary bytes as a page's message to the bridge. Parsing never crashes; whatever it
// accepts is a call with a whole-number id and an operation name, and its reply envelopes are valid JSON
// that carry the id back.
#include <cstdint>
#include <cstdlib>
#include <nlohmann/json.hpp>
#include <string_view>

#include "pellwick/platform/page_bridge.h"

namespace {

void require(bool condition) {
    if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using namespace pellwick::platform;
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    const auto request = parse_bridge_request(text);
    if (!request) return 0;
    require(request->id.is_number_integer());
    require(request->args.is_array());
    for (const auto& envelope : {bridge_result(request->id, request->args), bridge_failure(request->id, request->operation)}) {
        const auto reply = nlohmann::json::parse(envelope, nullptr, false);
        require(reply.is_object() && reply["id"] == request->id);
    }
    return 0;
}
