/*
 * Starts a child program with its standard input, output and error on pipes, and lets a test talk
 * to it line by line. The constructor merges the environment and forks. read_line buffers standard
 * output until a whole line has come. wait polls for the exit and reads standard error between
 * checks, and error_output collects the rest of it. The destructor kills and reaps a child that
 * was not waited for, then closes any pipe ends still open.
 */
#include "tests/support/piped_process.h"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <system_error>
#include <thread>

extern char** environ;

namespace pellwick::test {
namespace {

using Clock = std::chrono::steady_clock;

// Both ends close on exec, so the child keeps only the copies that dup2 puts on 0, 1 and 2, since
// dup2 clears that flag. If the child kept the write end of its own input, close_input could never
// give it an end of file.
void make_pipe(int ends[2]) {
    if (::pipe(ends) != 0) throw std::system_error(errno, std::generic_category(), "pipe");
    fcntl(ends[0], F_SETFD, FD_CLOEXEC);
    fcntl(ends[1], F_SETFD, FD_CLOEXEC);
}

// Appends what is there to read; false at the end of the stream.
bool read_into(int fd, std::string& buffer) {
    char chunk[4096];
    const auto got = ::read(fd, chunk, sizeof chunk);
    // A zero from read, meaning the writer closed, and a read error are both taken as the end of
    // the stream.
    if (got <= 0) return false;
    buffer.append(chunk, static_cast<std::size_t>(got));
    return true;
}

}  // namespace

PipedProcess::PipedProcess(const std::string& program, const std::vector<std::string>& args,
                           const std::map<std::string, std::string>& environment) {
    std::map<std::string, std::string> merged;
    for (char** entry = environ; *entry; ++entry) {
        std::string text(*entry);
        const auto equals = text.find('=');
        // Entries without an equals sign are skipped, and the caller's entries below override
        // inherited ones.
        if (equals != std::string::npos) merged[text.substr(0, equals)] = text.substr(equals + 1);
    }
    for (const auto& [name, value] : environment) {
        // An empty value removes the name, so {"HOME", ""} runs the child without HOME rather than
        // with an empty one.
        if (value.empty()) {
            merged.erase(name);
        } else {
            merged[name] = value;
        }
    }
    std::vector<std::string> env_texts;
    for (const auto& [name, value] : merged) env_texts.push_back(name + "=" + value);
    std::vector<char*> env_pointers;
    for (auto& text : env_texts) env_pointers.push_back(text.data());
    env_pointers.push_back(nullptr);
    std::vector<std::string> argv_texts{program};
    argv_texts.insert(argv_texts.end(), args.begin(), args.end());
    std::vector<char*> argv_pointers;
    for (auto& text : argv_texts) argv_pointers.push_back(text.data());
    argv_pointers.push_back(nullptr);

    int in[2], out[2], err[2];
    make_pipe(in);
    make_pipe(out);
    make_pipe(err);
    pid_ = ::fork();
    if (pid_ < 0) throw std::system_error(errno, std::generic_category(), "fork");
    // After fork the child only redirects and execs; 127 is its exit status when execve fails, for
    // example for a path that does not exist.
    if (pid_ == 0) {
        ::dup2(in[0], 0);
        ::dup2(out[1], 1);
        ::dup2(err[1], 2);
        ::execve(program.c_str(), argv_pointers.data(), env_pointers.data());
        ::_exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    ::close(err[1]);
    input_ = in[1];
    output_ = out[0];
    errors_ = err[0];
}

PipedProcess::~PipedProcess() {
    if (!status_) {
        kill_now();
        wait();
    }
    for (int fd : {input_, output_, errors_})
        if (fd >= 0) ::close(fd);
}

std::optional<std::string> PipedProcess::read_line(std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    for (;;) {
        // Lines already buffered come out first, so one read that brought several lines serves
        // several calls.
        const auto end = output_buffer_.find('\n');
        if (end != std::string::npos) {
            auto line = output_buffer_.substr(0, end);
            output_buffer_.erase(0, end + 1);
            return line;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - Clock::now());
        if (left.count() <= 0 || output_ < 0) return std::nullopt;
        pollfd entry{output_, POLLIN, 0};
        // A timeout or an interrupted poll loops back to the deadline check, which then ends the
        // wait.
        if (::poll(&entry, 1, static_cast<int>(left.count())) <= 0) continue;
        if (!read_into(output_, output_buffer_)) {
            ::close(output_);
            output_ = -1;
        }
    }
}

void PipedProcess::close_input() {
    if (input_ >= 0) ::close(input_);
    input_ = -1;
}

void PipedProcess::kill_now() {
    // Once the status is known the child has been reaped, so no signal is sent then.
    if (!status_ && pid_ > 0) ::kill(pid_, SIGKILL);
}

void PipedProcess::drain_errors(int timeout_ms) {
    while (errors_ >= 0) {
        pollfd entry{errors_, POLLIN, 0};
        if (::poll(&entry, 1, timeout_ms) <= 0) return;
        if (!read_into(errors_, error_buffer_)) {
            ::close(errors_);
            errors_ = -1;
        }
    }
}

int PipedProcess::wait(std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    while (!status_) {
        int raw = 0;
        const pid_t done = ::waitpid(pid_, &raw, WNOHANG);
        if (done == pid_) {
            // A child ended by a signal, including the kill after the deadline, reports -1.
            status_ = WIFEXITED(raw) ? WEXITSTATUS(raw) : -1;
            break;
        }
        // Past the deadline the child is killed on each pass until waitpid sees it gone.
        if (Clock::now() >= deadline) ::kill(pid_, SIGKILL);
        // Reading standard error here also paces the loop, at up to 20 ms per pass.
        drain_errors(20);
    }
    return *status_;
}

std::string PipedProcess::error_output() {
    // After the end it waits up to a second for the rest of standard error; while the child runs,
    // it takes only what is ready now.
    drain_errors(status_ ? 1000 : 0);
    return error_buffer_;
}

std::string built_program(const std::string& name) {
    // With no PELLWICK_BUILD_DIR the path is relative to the current directory, e.g.
    // "./tests/component/probe".
    const char* build = std::getenv("PELLWICK_BUILD_DIR");
    return std::string(build ? build : ".") + "/tests/component/" + name;
}

}  // namespace pellwick::test
