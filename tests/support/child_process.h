#pragma once
// A real child process for a test: started with an argument list and an environment, its output kept in
// files, stopped by its own process id when the test ends.
#include <sys/types.h>

#include <chrono>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace pellwick::test {

using Environment = std::map<std::string, std::string>;

// This process's environment with the given variables replaced; an empty value removes the variable.
Environment environment_with(const Environment& changes);

class ChildProcess {
public:
    // Starts `program` (a path, or a name looked up on PATH). Standard output and error go to the two
    // files. Throws std::system_error when it can't be started.
    ChildProcess(const std::string& program, const std::vector<std::string>& args, const Environment& env,
                 const std::filesystem::path& out_file, const std::filesystem::path& err_file,
                 const std::filesystem::path& working_dir = {});
    ~ChildProcess();  // stops the process when it still runs
    ChildProcess(const ChildProcess&) = delete;
    ChildProcess& operator=(const ChildProcess&) = delete;

    pid_t pid() const { return pid_; }
    // The exit code once the process has ended within `limit` (128 + signal when a signal ended it).
    std::optional<int> wait(std::chrono::milliseconds limit);
    bool running();
    // SIGTERM, then SIGKILL when it has not ended after a while. Answers how it ended.
    std::optional<int> stop();

private:
    pid_t pid_ = -1;
    std::optional<int> exit_code_;
};

// Waits, polling, until `condition` holds or `limit` passes; answers whether it held.
template <typename Condition>
bool eventually(Condition condition, std::chrono::milliseconds limit = std::chrono::seconds(30));

// The file's text, or empty text when it does not exist.
std::string file_text(const std::filesystem::path& path);

// The running (not zombie) children of `parent` whose command name is `name` (the kernel keeps the first 15
// characters of a program's name, such as "WebKitNetworkPr").
std::vector<pid_t> children_named(pid_t parent, const std::string& name);

}  // namespace pellwick::test

#include <thread>

template <typename Condition>
bool pellwick::test::eventually(Condition condition, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!condition()) {
        if (std::chrono::steady_clock::now() > deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
    }
    return true;
}
