// Placeholder.
#include "pellwick/platform/http_client.h"
