// Placeholder.
#include "pellwick/platform/process.h"
