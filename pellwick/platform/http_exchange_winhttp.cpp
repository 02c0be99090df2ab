// Interim: replaced by the WinHTTP exchange.
#include "pellwick/platform/http_client.h"
