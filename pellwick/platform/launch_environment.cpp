// The environment another copy of the program starts with.
#include "pellwick/platform/process.h"

namespace pellwick::platform {

// The packaged program is a native build that unpacks nothing at start and hands no state of its own
// to the processes it starts, so the current environment is already clean. Every start of another
// copy goes through here, so a packaging that did hand state on would drop it in this one place.
std::map<std::string, std::string> clean_launch_environment() { return current_environment(); }

}  // namespace pellwick::platform
