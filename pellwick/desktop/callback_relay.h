#pragma once
// The relay's request handling: one request per connection, read within bounds, forwarded to the server,
// answered with the outcome. Transport-free, so that a socket and a test's bytes go through the same code.
#include <boost/system/error_code.hpp>
#include <chrono>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>

#include "pellwick/desktop/endpoints.h"
#include "pellwick/platform/http_client.h"

namespace pellwick::desktop {

inline constexpr std::string_view RELAY_PRODUCT = "VelmoraTallyfoldRelay";
inline constexpr std::chrono::seconds FORWARD_TIMEOUT{60};
// Bounds on what a browser may send: a sign-in return is small.
inline constexpr std::size_t RELAY_HEADER_LIMIT = 64 * 1024;
inline constexpr std::size_t RELAY_BODY_LIMIT = 1024 * 1024;
// The most the relay reads of the server's answer; a longer one counts as no answer (502).
inline constexpr std::size_t UPSTREAM_BODY_LIMIT = 1024 * 1024;
// How long a client has to send its whole request, and to take the answer.
inline constexpr std::chrono::seconds RELAY_READ_TIME{10};
inline constexpr std::chrono::seconds RELAY_WRITE_TIME{10};

// A byte stream with a deadline of its own; reads and writes fail with timed_out once it has passed.
class Transport {
  public:
    virtual ~Transport() = default;
    virtual std::size_t read_some(char* data, std::size_t size, boost::system::error_code& error) = 0;
    virtual std::size_t write_some(const char* data, std::size_t size, boost::system::error_code& error) = 0;
    // From now on, waits end at this moment.
    virtual void set_deadline(std::chrono::steady_clock::time_point deadline) = 0;
};

// Sends one request to the server: platform::http_send, or a stand-in for it.
using Forward = std::function<platform::HttpResponse(const platform::HttpRequest&)>;

class CallbackRelay {
  public:
    CallbackRelay(std::string upstream, std::function<void()> on_done, Forward forward);

    // Reads one request from the transport and answers it. Never throws.
    void serve(Transport& transport) const;

    struct Answer {
        int status = 0;
        std::string page;
    };
    // The answer to a request that was read whole: the method as sent, the target as received.
    Answer answer(std::string_view method, std::string_view target, std::string_view content_type,
                  const std::string& body) const;

  private:
    // The one forwarding step of GET and POST; a GET has no body.
    Answer relay(std::string_view method, std::string_view target, std::string_view content_type,
                 const std::string* body) const;

    const std::string upstream_;
    const std::function<void()> on_done_;
    const Forward forward_;
};

// Whether the path (a request target without its query) is a sign-in return path.
bool is_callback_path(std::string_view path);

namespace detail {
// The request's head (request line and header lines, up to the blank line) without Content-Length lines
// whose value is empty: such a header says "no body", as a missing one does, where the parser would
// refuse it.
std::string without_empty_content_length(std::string_view head);
}  // namespace detail

}  // namespace pellwick::desktop
