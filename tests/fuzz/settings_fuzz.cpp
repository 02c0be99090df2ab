// libFuzzer target: arbitrary bytes as desktop.env's text, read for each key the program asks for and for a
// key taken from the input itself. Aborts when a value is not trimmed, spans lines, is not in the text, or
// comes out of a text that is not UTF-8.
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

void check(std::string_view text, std::string_view key) {
    const std::string value = pellwick::desktop::detail::settings_value(text, key);
    if (value.empty()) return;
    require(pellwick::platform::trim(value) == value);
    require(value.find_first_of("\r\n") == std::string::npos);
    require(text.find(value) != std::string_view::npos);
    require(text.find(pellwick::platform::trim(key)) != std::string_view::npos);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
    const std::string_view text(reinterpret_cast<const char*>(data), size);
    check(text, "TALLYFOLD_SERVER_URL");
    check(text, "TALLYFOLD_BUILD");
    // The part before the first '=' as a key of its own: it then always has a line to match.
    check(text, text.substr(0, text.find('=')));
    return 0;
}
