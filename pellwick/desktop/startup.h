#pragma once
// What a start is for, in order: installation hand-offs, the guard, the server, the window, the loop.
#include <string>

namespace pellwick::desktop {

// Runs a start from the command line; the process's exit code (always 0).
int start(int argc, char** argv);
// The window's user agent: the platform's base text and the desktop mark.
std::string user_agent();
// The installation subsystems' turn before the program opens (packaged builds only). True when the
// start ends here.
bool hand_off_to_installation();

}  // namespace pellwick::desktop
