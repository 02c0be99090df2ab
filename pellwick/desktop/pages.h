#pragma once
// The two pages the program makes itself: the relay's result page and the window's offline page.
#include <string>
#include <string_view>

#include "pellwick/platform/text.h"

namespace pellwick::desktop {

using platform::html_escape;
// The result page shown in the browser after a sign-in return.
std::string page(std::string_view title, std::string_view detail);
// The window's page when the server does not answer, with the address in its field.
std::string offline_page(std::string_view address);

}  // namespace pellwick::desktop
