/*
 * Runs standin_server.py under python3 as a child and talks to its control paths. The constructor
 * spawns the child with port 0, reads the "PORT n" line it prints on a pipe tied to its standard
 * output, and keeps that port. Each control call opens a fresh plain socket, sends one HTTP/1.0
 * request and reads until the server closes. The destructor kills and reaps the child. unused_port
 * separately finds a port where nothing listens.
 */
#include "tests/support/standin.h"

#include <arpa/inet.h>
#include <netdb.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <array>
#include <stdexcept>
#include <system_error>

extern char** environ;

namespace pellwick::test {
namespace {

constexpr int START_TIMEOUT_MS = 10000;

// Every failure in these helpers is a std::runtime_error with this prefix.
[[noreturn]] void fail(const std::string& what) { throw std::runtime_error("stand-in server: " + what); }

// Reads the first line the child prints, waiting at most START_TIMEOUT_MS in all.
std::string read_first_line(int fd) {
    std::string line;
    char c = 0;
    while (true) {
        pollfd ready{fd, POLLIN, 0};
        if (poll(&ready, 1, START_TIMEOUT_MS) <= 0) fail("no port announced");
        // It reads one byte at a time, so nothing past the first line is taken from the pipe.
        if (read(fd, &c, 1) != 1) fail("ended before announcing its port");
        if (c == '\n') return line;
        line += c;
    }
}

// Owns one descriptor and closes it on scope exit, so every throw below still releases the sockets
// and pipe ends.
class Fd {
public:
    explicit Fd(int fd) : fd_(fd) {}
    ~Fd() {
        if (fd_ >= 0) close(fd_);
    }
    Fd(const Fd&) = delete;
    Fd& operator=(const Fd&) = delete;
    int get() const { return fd_; }

private:
    int fd_;
};

}  // namespace

Standin::Standin(std::string host, bool tls) : host_(std::move(host)), tls_(tls) {
    std::array<int, 2> pipe_fds{};
    if (pipe(pipe_fds.data()) != 0) throw std::system_error(errno, std::generic_category(), "pipe");
    Fd reader(pipe_fds[0]);
    Fd writer(pipe_fds[1]);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    posix_spawn_file_actions_adddup2(&actions, writer.get(), STDOUT_FILENO);
    // The child drops its copy of the read end and keeps only the write end, duplicated onto its
    // standard output.
    posix_spawn_file_actions_addclose(&actions, reader.get());
    const std::string script = PELLWICK_TEST_SUPPORT_DIR "/standin_server.py";
    const std::string state = state_dir_.path().string();
    // Port 0 lets the server pick a free port where it binds and announce it, rather than the test
    // picking one beforehand.
    std::vector<std::string> args = {"python3", script, "--host", host_, "--port", "0", "--state-dir", state};
    std::vector<char*> argv;
    // The argument list must be complete before the pointers into its strings are taken, because
    // growing the vector later could move those strings.
    if (tls_) args.push_back("--tls");
    for (auto& arg : args) argv.push_back(arg.data());
    argv.push_back(nullptr);
    // posix_spawnp looks up python3 on PATH and returns its error as a number rather than setting
    // errno.
    const int spawned = posix_spawnp(&pid_, "python3", &actions, nullptr, argv.data(), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (spawned != 0) throw std::system_error(spawned, std::generic_category(), "starting python3");

    try {
        const std::string line = read_first_line(reader.get());
        if (!line.starts_with("PORT ")) fail("unexpected first line: " + line);
        // "PORT 43123" gives 43123.
        port_ = std::stoi(line.substr(5));
    } catch (...) {
        // A child that started but announced no port is killed and reaped before the error goes
        // on, so no process outlives the failed constructor.
        kill(pid_, SIGKILL);
        waitpid(pid_, nullptr, 0);
        throw;
    }
}

Standin::~Standin() {
    kill(pid_, SIGKILL);
    waitpid(pid_, nullptr, 0);
}

int unused_port(const std::string& host) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    if (inet_pton(AF_INET, host.c_str(), &address.sin_addr) != 1) fail("not an IPv4 address: " + host);
    Fd sock(socket(AF_INET, SOCK_STREAM, 0));
    socklen_t length = sizeof address;
    // Binding to port 0 makes the system pick a free port, which getsockname reads back. The
    // socket closes on return, so nothing listens there afterwards.
    if (bind(sock.get(), reinterpret_cast<sockaddr*>(&address), length) != 0 ||
        getsockname(sock.get(), reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        fail("no free port on " + host);
    }
    return ntohs(address.sin_port);
}

std::string Standin::url(std::string_view path) const {
    const bool v6 = host_.find(':') != std::string::npos;
    return std::string(tls_ ? "https" : "http") + "://" + (v6 ? "[" + host_ + "]" : host_) + ":" +
           std::to_string(port_) + std::string(path);
}

void Standin::configure(const nlohmann::json& config) { control("POST", "/__config", config.dump()); }

void Standin::route(const nlohmann::json& route) { control("POST", "/__route", route.dump()); }

std::vector<nlohmann::json> Standin::requests() const {
    return nlohmann::json::parse(control("GET", "/__requests"))["requests"]
        .get<std::vector<nlohmann::json>>();
}

std::vector<nlohmann::json> Standin::reports() const {
    return nlohmann::json::parse(control("GET", "/__reports"))["reports"].get<std::vector<nlohmann::json>>();
}

void Standin::clear() { control("POST", "/__clear"); }

std::string Standin::control(std::string_view method, std::string_view path, const std::string& body) const {
    addrinfo hints{};
    hints.ai_socktype = SOCK_STREAM;
    // The numeric flags rule out any name lookup, so the host must be an address literal; only the
    // first result is used.
    hints.ai_flags = AI_NUMERICHOST | AI_NUMERICSERV;
    addrinfo* found = nullptr;
    if (getaddrinfo(host_.c_str(), std::to_string(port_).c_str(), &hints, &found) != 0)
        fail("bad host " + host_);
    Fd sock(socket(found->ai_family, SOCK_STREAM, 0));
    const int connected = connect(sock.get(), found->ai_addr, found->ai_addrlen);
    freeaddrinfo(found);
    if (connected != 0) fail("control connection refused");

    // Under HTTP/1.0 the server closes the connection after answering, and the read loop below
    // relies on that close to end.
    std::string request =
        std::string(method) + " " + std::string(path) + " HTTP/1.0\r\nHost: " + host_ +
        "\r\nContent-Type: application/json\r\nContent-Length: " + std::to_string(body.size()) + "\r\n\r\n" +
        body;
    for (size_t sent = 0; sent < request.size();) {
        const ssize_t n = send(sock.get(), request.data() + sent, request.size() - sent, MSG_NOSIGNAL);
        if (n <= 0) fail("control request not sent");
        sent += static_cast<size_t>(n);
    }
    std::string answer;
    std::array<char, 4096> buffer{};
    while (true) {
        pollfd ready{sock.get(), POLLIN, 0};
        // Each wait for more data is bounded by the same ten-second limit.
        if (poll(&ready, 1, START_TIMEOUT_MS) <= 0) fail("control answer timed out");
        const ssize_t n = recv(sock.get(), buffer.data(), buffer.size(), 0);
        if (n < 0) fail("control answer failed");
        if (n == 0) break;
        answer.append(buffer.data(), static_cast<size_t>(n));
    }
    const auto head_end = answer.find("\r\n\r\n");
    // " 200 " must appear on the status line. When it is missing, find gives npos, which is
    // greater than the position of the first line break, so that call fails too.
    if (head_end == std::string::npos || answer.find(" 200 ") > answer.find("\r\n")) {
        // Only the first 200 characters of the answer go into the message.
        fail("control call " + std::string(path) + " answered: " + answer.substr(0, 200));
    }
    return answer.substr(head_end + 4);
}

}  // namespace pellwick::test
