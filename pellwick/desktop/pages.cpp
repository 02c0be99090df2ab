// Placeholder.
#include "pellwick/desktop/pages.h"
namespace pellwick::desktop {
std::string html_escape(std::string_view text) { return std::string(text); }
std::string page(std::string_view title, std::string_view) { return std::string(title); }
std::string offline_page(std::string_view address) { return std::string(address); }
}  // namespace pellwick::desktop
