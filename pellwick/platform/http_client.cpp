// Placeholder.
#include "pellwick/platform/http_client.h"
namespace pellwick::platform {
void http_global_init() {}
std::string HttpResponse::header(const std::string& name) const {
    auto it = headers.find(name);
    return it == headers.end() ? std::string() : it->second;
}
HttpResponse http_send(const HttpRequest&) { throw std::runtime_error("no http"); }
}  // namespace pellwick::platform
