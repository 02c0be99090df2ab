#pragma once
// Whether a downloaded update may be started: a signed program only starts an update that Windows
// trusts and that the same publisher signed; an unsigned one starts any.
#include <filesystem>
#include <string>

namespace pellwick::desktop_install {

// Empty text when `update` may be started by the program `running`; otherwise why not, for the user.
std::string update_signature_problem(const std::filesystem::path& update,
                                     const std::filesystem::path& running);

}  // namespace pellwick::desktop_install
