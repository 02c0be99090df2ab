#pragma once
// A real child process for a test that talks to it: its standard input, output and error on pipes, killed
// with the object.
#include <sys/types.h>

#include <chrono>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace pellwick::test {

class PipedProcess {
  public:
    // Starts the program with the arguments; `environment` adds to (or, with an empty value, removes
    // from) this process's environment. Throws std::system_error when it can't be started.
    PipedProcess(const std::string& program, const std::vector<std::string>& args,
                 const std::map<std::string, std::string>& environment = {});
    ~PipedProcess();
    PipedProcess(const PipedProcess&) = delete;
    PipedProcess& operator=(const PipedProcess&) = delete;

    pid_t pid() const { return pid_; }
    // The next line of standard output without its line break, or nothing when none came in time.
    std::optional<std::string> read_line(std::chrono::milliseconds limit = std::chrono::seconds(20));
    // Closes its standard input: the probes take that as the sign to end.
    void close_input();
    void kill_now();
    // Waits for the end (up to the limit, then kills it); the exit status, or -1 when it was killed.
    int wait(std::chrono::milliseconds limit = std::chrono::seconds(30));
    // Everything it wrote to standard error; complete once it has ended.
    std::string error_output();

  private:
    void drain_errors(int timeout_ms);

    pid_t pid_ = -1;
    int input_ = -1, output_ = -1, errors_ = -1;
    std::string output_buffer_, error_buffer_;
    std::optional<int> status_;
};

// The path of a program built beside the tests.
std::string built_program(const std::string& name);

}  // namespace pellwick::test
