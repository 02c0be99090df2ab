#pragma once
// The origin of an address, as the web engines compare pages.
#include <string>
#include <string_view>

namespace pellwick::platform {

// "scheme://host[:port]" of an http(s) address: lower case, without user info or path, without the
// scheme's default port. "null" for about:blank, which is what a page made from HTML text shows. Empty
// text for anything else (another scheme, no host).
std::string origin_of(std::string_view address);

// The host of an origin or address, lower case; empty when it has none.
std::string host_of(std::string_view address);

}  // namespace pellwick::platform
