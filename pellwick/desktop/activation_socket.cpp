// The activation socket: an abstract Unix socket on Linux (named from the user id and the data folder, so it
// vanishes with its process), a socket file only the user can open on macOS. Both ends check that the other
// runs as this user.
#ifndef _WIN32
#include "pellwick/desktop/activation_socket.h"

#include <fcntl.h>
#include <poll.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <optional>

namespace pellwick::desktop {
namespace {

using platform::UniqueFd;
using Clock = std::chrono::steady_clock;

// Every request line begins with this word, optionally followed by a space and a token.
constexpr std::string_view REQUEST_WORD = "activate";
// Reply lines include their newline; ask_to_activate adds the newline back to the line it reads
// before comparing.
constexpr std::string_view SHOWN = "shown\n";
constexpr std::string_view NOT_SHOWN = "not-shown\n";
// Longest token clean_token accepts; anything longer is dropped whole, not cut.
constexpr std::size_t TOKEN_MAX = 512;

// The address and the exact length to hand to bind and connect; for an abstract name the length
// covers the leading zero byte and the name, with no terminator.
struct SocketAddress {
    sockaddr_un address{};
    socklen_t length = 0;
    std::filesystem::path file;  // empty for an abstract name
};

// A 64-bit hash that xors in each byte and then multiplies, folding a folder path of any length
// into the 16 hex digits of the socket name.
std::uint64_t fnv1a(std::string_view text) {
    std::uint64_t hash = 1469598103934665603ull;
    for (unsigned char c : text) hash = (hash ^ c) * 1099511628211ull;
    return hash;
}

// On Linux the name joins the effective user id and a hash of the absolute, normalised folder, so
// "a/./b" and "a/b" meet at one socket and two users never share one. Elsewhere the socket is a
// file inside the folder, and nothing is returned when its path won't fit.
std::optional<SocketAddress> address_for(const std::filesystem::path& data_folder) {
    SocketAddress result;
    result.address.sun_family = AF_UNIX;
#ifdef __linux__
    char name[96];
    const auto folder = std::filesystem::absolute(data_folder).lexically_normal().string();
    const int length =
        std::snprintf(name, sizeof name, "VelmoraTallyfold.%u.%016llx", static_cast<unsigned>(geteuid()),
                      static_cast<unsigned long long>(fnv1a(folder)));
    // Abstract: a leading zero byte, then the name, not zero-terminated.
    std::memcpy(result.address.sun_path + 1, name, static_cast<std::size_t>(length));
    // The length ends right after the name: every byte within it is part of an abstract name, so
    // counting trailing zeros would give a different name.
    result.length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + 1 + length);
#else
    result.file = data_folder / ".instance.sock";
    const auto path = result.file.string();
    // The path and its terminator must fit in sun_path; a data folder with a longer path gets no
    // activation socket at all.
    if (path.size() >= sizeof(result.address.sun_path)) return std::nullopt;
    std::memcpy(result.address.sun_path, path.c_str(), path.size() + 1);
    result.length = static_cast<socklen_t>(offsetof(sockaddr_un, sun_path) + path.size() + 1);
#endif
    return result;
}

// Keeps the descriptor from being inherited by programs this process starts later.
void close_on_exec(int fd) { fcntl(fd, F_SETFD, fcntl(fd, F_GETFD) | FD_CLOEXEC); }

// Where SO_NOSIGPIPE exists, a peer that closes early makes send fail instead of raising SIGPIPE;
// SEND_FLAGS does the same through MSG_NOSIGNAL on other systems.
UniqueFd unix_socket() {
    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM, 0));
    if (fd) {
        close_on_exec(fd.get());
#ifdef SO_NOSIGPIPE
        int on = 1;
        setsockopt(fd.get(), SOL_SOCKET, SO_NOSIGPIPE, &on, sizeof on);
#endif
    }
    return fd;
}

#ifdef MSG_NOSIGNAL
constexpr int SEND_FLAGS = MSG_NOSIGNAL;
#else
constexpr int SEND_FLAGS = 0;
#endif

// The user id of the process at the other end, or nothing.
std::optional<uid_t> peer_user(int fd) {
#ifdef __linux__
    // SO_PEERCRED reports the credentials of the process at the other end of this socket.
    ucred credentials{};
    socklen_t size = sizeof credentials;
    if (getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &credentials, &size) != 0) return std::nullopt;
    return credentials.uid;
#else
    uid_t user = 0;
    gid_t group = 0;
    if (getpeereid(fd, &user, &group) != 0) return std::nullopt;
    return user;
#endif
}

// False when the peer's id can't be read, so an unknown peer is treated like another user.
bool peer_is_this_user(int fd) {
    const auto user = peer_user(fd);
    return user && *user == geteuid();
}

// Clamped at zero: a passed deadline makes poll return at once, where a negative time-out would
// make it wait forever.
int remaining_ms(Clock::time_point deadline) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
    return left.count() > 0 ? static_cast<int>(left.count()) : 0;
}

// Reads one line of at most `limit` bytes before the deadline; nothing when it doesn't come.
std::optional<std::string> read_line(int fd, std::size_t limit, Clock::time_point deadline) {
    // Bytes received after the newline are dropped with the rest of the buffer.
    std::string text;
    char buffer[256];
    while (text.find('\n') == std::string::npos) {
        pollfd entry{fd, POLLIN, 0};
        const int ready = ::poll(&entry, 1, remaining_ms(deadline));
        if (ready < 0 && errno == EINTR) continue;
        // Zero ready means the deadline passed before any data came.
        if (ready <= 0) return std::nullopt;
        const auto got = ::recv(fd, buffer, sizeof buffer, 0);
        if (got < 0 && errno == EINTR) continue;
        // A recv of zero means the peer closed before sending the newline.
        if (got <= 0) return std::nullopt;
        text.append(buffer, static_cast<std::size_t>(got));
        // Checked after appending, so a line whose newline arrived in the same read is still
        // refused if the total is over the limit; with a limit of 64, a 70-byte read fails.
        if (text.size() > limit) return std::nullopt;
    }
    return text.substr(0, text.find('\n'));
}

// Loops because send may accept only part of the text; EINTR is retried, and zero or any other
// error gives false.
bool send_all(int fd, std::string_view text) {
    while (!text.empty()) {
        const auto sent = ::send(fd, text.data(), text.size(), SEND_FLAGS);
        if (sent < 0 && errno == EINTR) continue;
        if (sent <= 0) return false;
        text.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
}

}  // namespace

namespace detail {
// Rejects instead of trimming: any byte at or below space or at or above DEL, or more than
// TOKEN_MAX bytes, makes the result empty, so "ab cd" gives "".
std::string clean_token(std::string_view token) {
    if (token.size() > TOKEN_MAX) return {};
    for (unsigned char c : token)
        if (c <= 0x20 || c >= 0x7f) return {};
    return std::string(token);
}
}  // namespace detail

std::string own_activation_token() {
    // XDG_ACTIVATION_TOKEN is looked at first; the first non-empty variable decides, even if
    // cleaning then leaves nothing.
    for (const char* name : {"XDG_ACTIVATION_TOKEN", "DESKTOP_STARTUP_ID"}) {
        const char* value = std::getenv(name);
        if (value && *value) return detail::clean_token(value);
    }
    return {};
}

std::unique_ptr<ActivationListener> ActivationListener::open(const std::filesystem::path& data_folder) {
    const auto where = address_for(data_folder);
    if (!where) return nullptr;
    auto socket = unix_socket();
    if (!socket) return nullptr;
    // Only the socket-file case has a file, which is removed before binding.
    if (!where->file.empty()) {
        // Whoever made the file before us no longer holds the lock: it is stale.
        ::unlink(where->file.c_str());
        // Runs before any other thread, so the process-wide mask can be narrowed for the bind.
        const mode_t previous = ::umask(077);
        const int bound =
            ::bind(socket.get(), reinterpret_cast<const sockaddr*>(&where->address), where->length);
        ::umask(previous);
        if (bound != 0) return nullptr;
    } else if (::bind(socket.get(), reinterpret_cast<const sockaddr*>(&where->address), where->length) != 0) {
        return nullptr;
    }
    // Up to 8 pending connections wait while one is being answered.
    if (::listen(socket.get(), 8) != 0) return nullptr;
    // The constructor is private, so every listener comes from open; it starts the serving thread
    // at once.
    return std::unique_ptr<ActivationListener>(new ActivationListener(std::move(socket), where->file));
}

ActivationListener::ActivationListener(UniqueFd socket, std::filesystem::path socket_file)
    : socket_(std::move(socket)), socket_file_(std::move(socket_file)) {
    // The pipe lets the destructor wake the thread out of its poll; without it serve polls only
    // the socket.
    int ends[2];
    if (::pipe(ends) == 0) {
        wake_read_ = UniqueFd(ends[0]);
        wake_write_ = UniqueFd(ends[1]);
        close_on_exec(ends[0]);
        close_on_exec(ends[1]);
    }
    thread_ = std::thread([this] { serve(); });
}

// The written byte makes serve return, join then waits for the thread, and the socket file, if
// any, is removed last, after no one can be answering.
ActivationListener::~ActivationListener() {
    if (wake_write_) {
        [[maybe_unused]] auto written = ::write(wake_write_.get(), "x", 1);
    }
    if (thread_.joinable()) thread_.join();
    if (!socket_file_.empty()) ::unlink(socket_file_.c_str());
}

// Locked because answer copies the handler on the listener's own thread.
void ActivationListener::set_handler(ActivateHandler handler) {
    std::lock_guard guard(handler_mutex_);
    handler_ = std::move(handler);
}

void ActivationListener::serve() {
    for (;;) {
        pollfd entries[2] = {{socket_.get(), POLLIN, 0}, {wake_read_.get(), POLLIN, 0}};
        // No time-out: the thread sleeps until a connection or the wake byte arrives.
        const int ready = ::poll(entries, wake_read_ ? 2 : 1, -1);
        if (ready < 0 && errno == EINTR) continue;
        // POLLHUP counts too, so the write end closing also stops the thread.
        if (ready < 0 || (entries[1].revents & (POLLIN | POLLHUP))) return;
        if (!(entries[0].revents & POLLIN)) continue;
        UniqueFd connection(::accept(socket_.get(), nullptr, nullptr));
        if (!connection) continue;
        close_on_exec(connection.get());
        // Connections are answered one at a time, so a silent client holds the others back for up
        // to ACTIVATION_READ_TIME.
        answer(connection.get());
    }
}

void ActivationListener::answer(int connection) {
    // A peer of another user gets no reply at all; serve closes the connection when this returns.
    if (!peer_is_this_user(connection)) return;
    const auto line = read_line(connection, ACTIVATION_REQUEST_MAX, Clock::now() + ACTIVATION_READ_TIME);
    // Accepts "activate" alone or followed by a space; "activated" passes this check and is
    // refused by the next.
    if (!line || !line->starts_with(REQUEST_WORD)) return;
    std::string_view rest = std::string_view(*line).substr(REQUEST_WORD.size());
    if (!rest.empty() && rest.front() != ' ') return;
    if (!rest.empty()) rest.remove_prefix(1);

    // Copied under the lock and called outside it, so set_handler can run while a handler works.
    ActivateHandler handler;
    {
        std::lock_guard guard(handler_mutex_);
        handler = handler_;
    }
    bool shown = false;
    if (handler) {
        try {
            // An unclean token becomes empty text and the handler still runs; a throwing handler
            // counts as not shown.
            shown = handler(detail::clean_token(rest));
        } catch (...) {
            shown = false;
        }
    }
    send_all(connection, shown ? SHOWN : NOT_SHOWN);
}

namespace detail {
UniqueFd connect_to_holder(const std::filesystem::path& data_folder, std::chrono::milliseconds connect_time) {
    const auto where = address_for(data_folder);
    if (!where) return {};
    auto socket = unix_socket();
    if (!socket) return {};
    // Bounds a connect that would wait on a full queue.
    // (A zero time-out would mean none at all.)
    const auto milliseconds = std::max<std::chrono::milliseconds::rep>(connect_time.count(), 1);
    // Splits milliseconds into seconds and microseconds: 2000 ms gives 2 s and 0 µs, 1500 ms gives
    // 1 s and 500000 µs.
    timeval limit{static_cast<time_t>(milliseconds / 1000), static_cast<suseconds_t>(milliseconds % 1000 * 1000)};
    setsockopt(socket.get(), SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    if (::connect(socket.get(), reinterpret_cast<const sockaddr*>(&where->address), where->length) != 0)
        return {};
    // Someone else's socket under our name gets neither the token nor a say.
    if (!peer_is_this_user(socket.get())) return {};
    return socket;
}
}  // namespace detail

bool ask_to_activate(const std::filesystem::path& data_folder, const std::string& activation_token,
                     std::chrono::milliseconds answer_time) {
    const auto deadline = Clock::now() + answer_time;
    // The deadline is taken before connecting, so the reply gets only what connecting left of
    // answer_time.
    const auto socket = detail::connect_to_holder(data_folder, answer_time);
    if (!socket) return false;
    const auto token = detail::clean_token(activation_token);
    // With no usable token the line is "activate" alone.
    if (!send_all(socket.get(), std::string(REQUEST_WORD) + (token.empty() ? "" : " " + token) + "\n"))
        return false;
    const auto reply = read_line(socket.get(), 64, deadline);
    // read_line strips the newline, so it is added back before comparing with SHOWN; any other or
    // missing reply means false.
    return reply && *reply + "\n" == SHOWN;
}

}  // namespace pellwick::desktop
#endif
