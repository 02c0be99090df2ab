// Placeholder.
#include "pellwick/platform/http_client.h"
namespace pellwick::platform {
void http_global_init() {}
HttpResponse http_send(const HttpRequest&) { throw std::runtime_error("no http"); }
}  // namespace pellwick::platform
