#pragma once
// Keeping the user's choice of server across starts.
#include <string>

namespace pellwick::desktop {

// Saves the address in server.txt when it differs from what the build would use anyway, and deletes the
// file otherwise. Best effort: a folder that can't be written leaves the choice unsaved, silently.
void remember_server_choice(const std::string& address);

}  // namespace pellwick::desktop
