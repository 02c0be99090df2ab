// Starting programs on Linux and macOS: posix_spawn with argument lists, never a shell.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <system_error>
#include <thread>

#include "pellwick/platform/process.h"
#include "pellwick/platform/unique_handle.h"

#ifndef __APPLE__
#include <gio/gio.h>
#endif

// The process's environment array: run_and_wait passes it to the child unchanged, and
// current_environment reads it.
extern char** environ;

namespace pellwick::platform {
namespace {

using Clock = std::chrono::steady_clock;

// A file descriptor closed when it goes out of scope.
class Fd {
  public:
    explicit Fd(int fd = -1) : fd_(fd) {}
    ~Fd() { reset(); }
    Fd(Fd&& other) noexcept : fd_(other.release()) {}
    Fd& operator=(Fd&& other) noexcept {
        if (this != &other) {
            reset();
            fd_ = other.release();
        }
        return *this;
    }
    int get() const { return fd_; }
    // Hands the descriptor over without closing it. The object is left at -1, so its destructor
    // does nothing.
    int release() {
        int fd = fd_;
        fd_ = -1;
        return fd;
    }
    void reset() {
        if (fd_ >= 0) ::close(fd_);
        fd_ = -1;
    }

  private:
    int fd_;
};

struct Pipe {
    Fd read, write;
};

// Both ends are close-on-exec, so no spawned child inherits them directly. The child receives its
// ends only through the dup2 file actions, whose copies do not carry the flag. On macOS the flag
// is set after the pipe is made.
Pipe make_pipe() {
    int fds[2];
#ifdef __APPLE__
    if (::pipe(fds) != 0) throw std::system_error(errno, std::generic_category(), "pipe");
    for (int fd : fds) ::fcntl(fd, F_SETFD, FD_CLOEXEC);
#else
    if (::pipe2(fds, O_CLOEXEC) != 0) throw std::system_error(errno, std::generic_category(), "pipe");
#endif
    return {Fd(fds[0]), Fd(fds[1])};
}

// Spawn attributes and file actions, released on every path.
struct SpawnSetup {
    posix_spawnattr_t attr;
    posix_spawn_file_actions_t actions;
    SpawnSetup() {
        posix_spawnattr_init(&attr);
        posix_spawn_file_actions_init(&actions);
        // The child starts with default signal handling whatever this process blocks or ignores.
        sigset_t none, defaults;
        sigemptyset(&none);
        sigemptyset(&defaults);
        sigaddset(&defaults, SIGPIPE);
        sigaddset(&defaults, SIGCHLD);
        // These settings take effect only with POSIX_SPAWN_SETSIGMASK and POSIX_SPAWN_SETSIGDEF in
        // the flags, which both callers set.
        posix_spawnattr_setsigmask(&attr, &none);
        posix_spawnattr_setsigdefault(&attr, &defaults);
    }
    ~SpawnSetup() {
        posix_spawn_file_actions_destroy(&actions);
        posix_spawnattr_destroy(&attr);
    }
    void set_flags(short flags) { posix_spawnattr_setflags(&attr, flags); }
};

// The pointers point into the strings' own buffers, so they stay valid only while `texts` lives
// unchanged. The trailing null ends the list, as argv and envp require.
std::vector<char*> c_strings(std::vector<std::string>& texts) {
    std::vector<char*> pointers;
    for (auto& text : texts) pointers.push_back(text.data());
    pointers.push_back(nullptr);
    return pointers;
}

// With this set, a write into a full pipe returns EAGAIN instead of blocking the loop that must
// also drain the child's output.
void make_nonblocking(int fd) { ::fcntl(fd, F_SETFL, ::fcntl(fd, F_GETFL) | O_NONBLOCK); }

// Writes without SIGPIPE ending this process when the child has closed its input.
#ifdef __APPLE__
// The pipe was told not to raise the signal when it was made.
ssize_t write_quietly(int fd, const char* data, size_t size) { return ::write(fd, data, size); }
#else
// The signal is blocked on this thread for the write, and a pending one is consumed.
ssize_t write_quietly(int fd, const char* data, size_t size) {
    sigset_t pipe_signal, previous;
    sigemptyset(&pipe_signal);
    sigaddset(&pipe_signal, SIGPIPE);
    pthread_sigmask(SIG_BLOCK, &pipe_signal, &previous);
    ssize_t written = ::write(fd, data, size);
    // errno is kept across the mask calls so the caller can still test it for EAGAIN or EPIPE.
    int saved = errno;
    if (written < 0 && saved == EPIPE) {
        struct timespec zero {};
        // A zero timeout consumes any SIGPIPE pending on this thread, so it is not delivered once
        // the old mask is restored.
        while (sigtimedwait(&pipe_signal, nullptr, &zero) > 0) {
        }
    }
    pthread_sigmask(SIG_SETMASK, &previous, nullptr);
    errno = saved;
    return written;
}
#endif

int exit_code_of(int status) {
    if (WIFEXITED(status)) return WEXITSTATUS(status);
    // Follows the shell's convention: a program killed by signal 9 reports 137.
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return -1;
}

int milliseconds_until(std::optional<Clock::time_point> deadline) {
    if (!deadline) return -1;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Clock::now()).count();
    // -1 makes poll wait with no bound. A deadline already past gives 0, so poll returns at once
    // and the caller sees a timeout. Example: a deadline 250 ms ahead gives 250.
    return left < 0 ? 0 : static_cast<int>(left);
}

void kill_and_reap(pid_t pid) {
    ::kill(pid, SIGKILL);
    int status;
    // Reaping after SIGKILL leaves no zombie behind. The wait is retried when a signal interrupts
    // it.
    while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
}

}  // namespace

RunResult run_and_wait(const std::string& program, const std::vector<std::string>& args,
                       const std::string& input, std::optional<std::chrono::milliseconds> limit) {
    RunResult result;
    std::optional<Clock::time_point> deadline;
    if (limit) deadline = Clock::now() + *limit;

    Pipe in = make_pipe();
    Pipe out = make_pipe();
#ifdef __APPLE__
    ::fcntl(in.write.get(), F_SETNOSIGPIPE, 1);
#endif
    SpawnSetup setup;
    setup.set_flags(POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    posix_spawn_file_actions_adddup2(&setup.actions, in.read.get(), STDIN_FILENO);
    posix_spawn_file_actions_adddup2(&setup.actions, out.write.get(), STDOUT_FILENO);
    // Standard error goes to /dev/null; stdin and stdout are the two pipes.
    posix_spawn_file_actions_addopen(&setup.actions, STDERR_FILENO, "/dev/null", O_WRONLY, 0);

    std::vector<std::string> argv_texts{program};
    argv_texts.insert(argv_texts.end(), args.begin(), args.end());
    auto argv = c_strings(argv_texts);
    pid_t pid = 0;
    // posix_spawnp looks the program up on PATH and returns an error number instead of setting
    // errno.
    int error = ::posix_spawnp(&pid, program.c_str(), &setup.actions, &setup.attr, argv.data(), environ);
    // These are the child's ends. Unless this process closes its copies, the output never reaches
    // end-of-file, because a writer would still be open.
    in.read.reset();
    out.write.reset();
    if (error != 0) {
        result.start_error = error;
        return result;
    }

    // Closing stdin at once gives the child end-of-file when there is no input.
    if (input.empty())
        in.write.reset();
    else
        make_nonblocking(in.write.get());
    size_t fed = 0;
    char buffer[65536];
    // The loop runs until the output reaches end-of-file. Stdin is polled only while it is still
    // open.
    while (out.read.get() >= 0) {
        pollfd fds[2] = {{out.read.get(), POLLIN, 0}, {in.write.get(), POLLOUT, 0}};
        int count = in.write.get() >= 0 ? 2 : 1;
        int ready = ::poll(fds, count, milliseconds_until(deadline));
        if (ready < 0 && errno == EINTR) continue;
        // poll returning 0 means the deadline passed before anything was ready.
        if (ready == 0) {
            kill_and_reap(pid);
            result.timed_out = true;
            return result;
        }
        if (count == 2 && (fds[1].revents & (POLLOUT | POLLERR | POLLHUP))) {
            ssize_t written = write_quietly(in.write.get(), input.data() + fed, input.size() - fed);
            if (written > 0) fed += static_cast<size_t>(written);
            // The write end is closed once all input is fed, or on a hard error such as EPIPE, so
            // the child sees end-of-file.
            if (fed == input.size() || (written < 0 && errno != EAGAIN && errno != EINTR)) in.write.reset();
        }
        if (fds[0].revents & (POLLIN | POLLHUP | POLLERR)) {
            ssize_t got = ::read(out.read.get(), buffer, sizeof buffer);
            if (got > 0)
                result.output.append(buffer, static_cast<size_t>(got));
            else if (got == 0 || (errno != EINTR && errno != EAGAIN))
                out.read.reset();
        }
    }
    // Output may end before all the input was taken.
    in.write.reset();

    // Output is closed; the program may still be running.
    int status = 0;
    for (;;) {
        // With a deadline the wait polls with WNOHANG every 10 ms; without one it blocks.
        pid_t done = ::waitpid(pid, &status, deadline ? WNOHANG : 0);
        if (done == pid) break;
        // Any waitpid error other than EINTR ends the wait with exit_code still at -1.
        if (done < 0 && errno != EINTR) return result;
        if (done == 0) {
            // done is 0 only under WNOHANG, which is used only when a deadline exists, so
            // *deadline is set here.
            if (Clock::now() >= *deadline) {
                kill_and_reap(pid);
                result.timed_out = true;
                return result;
            }
            std::this_thread::sleep_for(std::chrono::milliseconds(10));
        }
    }
    result.exit_code = exit_code_of(status);
    return result;
}

void start_detached(const std::filesystem::path& program, const std::vector<std::string>& args,
                    const std::filesystem::path& working_dir,
                    const std::map<std::string, std::string>& environment) {
    SpawnSetup setup;
    // A session of its own: the new process does not go down with our terminal or process group.
    setup.set_flags(POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSID);
    // An empty working_dir keeps this process's current folder.
    if (!working_dir.empty()) {
        posix_spawn_file_actions_addchdir_np(&setup.actions, working_dir.c_str());
    }
    // Only stdin is redirected. Stdout and stderr are this process's own.
    posix_spawn_file_actions_addopen(&setup.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);

    std::vector<std::string> argv_texts{program.string()};
    argv_texts.insert(argv_texts.end(), args.begin(), args.end());
    auto argv = c_strings(argv_texts);
    std::vector<std::string> env_texts;
    for (const auto& [name, value] : environment) env_texts.push_back(name + "=" + value);
    // The child gets exactly `environment`, one "name=value" entry per name, in name order.
    auto envp = c_strings(env_texts);

    pid_t pid = 0;
    int error = ::posix_spawnp(&pid, program.c_str(), &setup.actions, &setup.attr, argv.data(), envp.data());
    if (error != 0)
        throw std::system_error(error, std::generic_category(), "can't start " + program.string());
    // Reap it when it ends while we still run; should we end first, the system adopts it.
    std::thread([pid] {
        int status;
        while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
        }
    }).detach();
}

std::map<std::string, std::string> current_environment() {
    std::map<std::string, std::string> environment;
    for (char** entry = environ; entry && *entry; ++entry) {
        std::string_view text(*entry);
        auto equals = text.find('=');
        // Entries with no '=' or with an empty name are skipped. emplace keeps the first value
        // when a name repeats.
        if (equals == std::string_view::npos || equals == 0) continue;
        environment.emplace(std::string(text.substr(0, equals)), std::string(text.substr(equals + 1)));
    }
    return environment;
}

bool open_in_browser(const std::string& url) {
#ifdef __APPLE__
    return run_and_wait("open", {url}).exit_code == 0;
#else
    GError* raw_error = nullptr;
    gboolean launched = g_app_info_launch_default_for_uri(url.c_str(), nullptr, &raw_error);
    unique_handle<GError, g_error_free> error(raw_error);
    // Success needs both a true return and no error set. The error is freed when `error` goes out
    // of scope.
    return launched && !error;
#endif
}

bool open_folder(const std::filesystem::path& folder) {
#ifdef __APPLE__
    return run_and_wait("open", {folder.string()}).exit_code == 0;
#else
    // g_filename_to_uri returns null on failure. The file URI is then handed to the same
    // default-handler launch that open_in_browser uses.
    unique_handle<char, g_free> uri(g_filename_to_uri(folder.c_str(), nullptr, nullptr));
    return uri && open_in_browser(uri.get());
#endif
}

}  // namespace pellwick::platform
