#pragma once
// A plain HTTP server on a loopback port for the Windows tests: each request gets the raw answer routed to
// its path, so a body shorter than its Content-Length is as easy to send as a whole one.
#include <winsock2.h>

#include <map>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace pellwick::test {

using Routes = std::map<std::string, std::string>;  // path with query -> the raw answer

// Answers each connection with the raw bytes routed to its path (404 for others), then closes it. Records
// each request as it arrived.
class LoopbackServer {
  public:
    explicit LoopbackServer(Routes routes);
    ~LoopbackServer();

    std::string url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(port_) + path;
    }
    std::vector<std::string> requests() const {
        std::lock_guard lock(mutex_);
        return requests_;
    }

  private:
    void serve();

    Routes routes_;
    SOCKET listener_ = INVALID_SOCKET;
    int port_ = 0;
    std::thread thread_;
    mutable std::mutex mutex_;
    std::vector<std::string> requests_;
};

// A whole answer: status line, headers, Content-Length and body.
std::string answer(const std::string& status, const std::string& body, const std::string& headers = "");

}  // namespace pellwick::test
