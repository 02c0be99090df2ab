#pragma once
// The test stand-in for the team's server (standin_server.py) as a child process of the test: started on a
// loopback host, configured through its control paths, asked for the requests it saw, killed with the object.
#include <sys/types.h>

#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>

#include "tests/support/temp_dir.h"

namespace pellwick::test {

class Standin {
public:
    // Starts the stand-in on `host` at a free port; throws when it does not come up within a few seconds.
    // With `tls` it serves HTTPS with a self-signed certificate that no client trusts; the control calls
    // below need plain HTTP, so such a stand-in only answers with its defaults.
    explicit Standin(std::string host = "127.0.0.1", bool tls = false);
    ~Standin();
    Standin(const Standin&) = delete;
    Standin& operator=(const Standin&) = delete;

    const std::string& host() const { return host_; }
    int port() const { return port_; }
    pid_t pid() const { return pid_; }
    // "http://host:port" followed by the path.
    std::string url(std::string_view path = "") const;

    // POST /__config: {"health": {...}} and/or {"routes": [...]}.
    void configure(const nlohmann::json& config);
    // Shorthand for configure({"health": health}).
    void health(const nlohmann::json& health) { configure({{"health", health}}); }
    // POST /__route: adds or replaces one programmed route.
    void route(const nlohmann::json& route);
    // The requests recorded so far, oldest first (control paths excluded).
    std::vector<nlohmann::json> requests() const;
    // What /app pages reported back.
    std::vector<nlohmann::json> reports() const;
    void clear();

private:
    // One exchange with the control paths over a plain socket, so that the tests' own plumbing does not
    // depend on the HTTP client they test. Answers the body of a 200; throws otherwise.
    std::string control(std::string_view method, std::string_view path, const std::string& body = "") const;

    TempDir state_dir_;
    std::string host_;
    bool tls_ = false;
    int port_ = 0;
    pid_t pid_ = -1;
};

// A port on the host where nothing listens (one that was just free), for refused connections.
int unused_port(const std::string& host);

}  // namespace pellwick::test
