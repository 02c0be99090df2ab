// libFuzzer target: arbitrary bytes as a typed or configured server address. Aborts when the result is not
// empty or "scheme://netloc" of http or https with a host, or when a clean address does not stay as it is.
#include <cstdint>
#include <cstdlib>
#include <string>
#include <string_view>

#include "pellwick/desktop/server.h"
#include "pellwick/platform/text.h"

namespace {

void require(bool condition) {
    if (!condition) std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    using pellwick::desktop::clean_url;
    const std::string_view typed(reinterpret_cast<const char*>(data), size);
    const std::string address = clean_url(typed);
    if (address.empty()) return 0;

    const auto separator = address.find("://");
    require(separator != std::string::npos);
    const std::string_view scheme = std::string_view(address).substr(0, separator);
    require(scheme == "http" || scheme == "https");
    const std::string_view netloc = std::string_view(address).substr(separator + 3);
    require(!netloc.empty());
    // No path, query or fragment, and none of the characters that cleaning drops.
    require(netloc.find_first_of("/?#\t\r\n") == std::string_view::npos);
    // An address saved in server.txt is cleaned again at every start: it must come back as it was.
    if (address.find_first_of(pellwick::platform::WHITE_SPACE) == std::string::npos)
        require(clean_url(address) == address);
    return 0;
}
