/*
 * Runs test subprocesses with fork and execvpe, waits on them by polling waitpid, and finds a
 * process's children by reading /proc. Environment maps are built from this process's environ with
 * changes applied, then turned into the child's envp; the constructor prepares every string before
 * forking, the destructor stops a child that still runs, and running and stop both go through
 * wait, which reaps the child and caches its exit code.
 */
#include "tests/support/child_process.h"

#include <fcntl.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <fstream>
#include <sstream>
#include <system_error>

extern char** environ;

namespace pellwick::test {

Environment environment_with(const Environment& changes) {
    Environment env;
    for (char** entry = environ; *entry; ++entry) {
        std::string text(*entry);
        const auto equals = text.find('=');
        // Entries without '=' are skipped.
        if (equals != std::string::npos) env[text.substr(0, equals)] = text.substr(equals + 1);
    }
    for (const auto& [name, value] : changes) {
        if (value.empty())
            env.erase(name);
        else
            env[name] = value;
    }
    return env;
}

ChildProcess::ChildProcess(const std::string& program, const std::vector<std::string>& args,
                           const Environment& env, const std::filesystem::path& out_file,
                           const std::filesystem::path& err_file, const std::filesystem::path& working_dir) {
    // Everything the child needs is prepared before fork: after it, only async-signal-safe calls.
    std::vector<std::string> env_text;
    // envp points into env_text, and argv into program and args, so all of them must stay alive
    // until execvpe.
    for (const auto& [name, value] : env) env_text.push_back(name + "=" + value);
    std::vector<char*> argv{const_cast<char*>(program.c_str())};
    for (const auto& arg : args) argv.push_back(const_cast<char*>(arg.c_str()));
    argv.push_back(nullptr);
    std::vector<char*> envp;
    for (auto& entry : env_text) envp.push_back(entry.data());
    envp.push_back(nullptr);

    // O_CLOEXEC closes these descriptors on exec; the dup2 copies on standard output and error
    // stay open in the child.
    const int out = open(out_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    const int err = open(err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (out < 0 || err < 0)
        throw std::system_error(errno, std::generic_category(), "can't open output files");

    pid_ = fork();
    if (pid_ == 0) {
        dup2(out, STDOUT_FILENO);
        dup2(err, STDERR_FILENO);
        const int null_input = open("/dev/null", O_RDONLY);
        dup2(null_input, STDIN_FILENO);
        // 126 when the folder can't be entered, 127 when execvpe returns, which it does only when
        // it fails.
        if (!working_dir.empty() && chdir(working_dir.c_str()) != 0) _exit(126);
        execvpe(program.c_str(), argv.data(), envp.data());
        _exit(127);
    }
    // Saved before close, which can change errno.
    const int fork_error = errno;
    close(out);
    close(err);
    if (pid_ < 0) throw std::system_error(fork_error, std::generic_category(), "can't fork");
}

ChildProcess::~ChildProcess() { stop(); }

std::optional<int> ChildProcess::wait(std::chrono::milliseconds limit) {
    if (exit_code_ || pid_ <= 0) return exit_code_;
    const auto deadline = std::chrono::steady_clock::now() + limit;
    for (;;) {
        int status = 0;
        const pid_t ended = waitpid(pid_, &status, WNOHANG);
        if (ended == pid_) {
            // A signal gives 128 plus its number: SIGTERM (15) gives 143.
            exit_code_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            return exit_code_;
        }
        // A waitpid error answers no code and caches nothing; a zero limit checks just once.
        if (ended < 0 || std::chrono::steady_clock::now() >= deadline) return std::nullopt;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
}

// A zero wait also reaps a child that has ended, filling exit_code_.
bool ChildProcess::running() { return !wait(std::chrono::milliseconds(0)) && pid_ > 0; }

std::optional<int> ChildProcess::stop() {
    // Each stage waits up to five seconds, so stop can take ten before answering no code.
    if (!running()) return exit_code_;
    kill(pid_, SIGTERM);
    if (auto code = wait(std::chrono::seconds(5))) return code;
    kill(pid_, SIGKILL);
    return wait(std::chrono::seconds(5));
}

std::string file_text(const std::filesystem::path& path) {
    std::ifstream in(path, std::ios::binary);
    std::ostringstream text;
    text << in.rdbuf();
    return text.str();
}

std::vector<pid_t> children_named(pid_t parent, const std::string& name) {
    std::vector<pid_t> found;
    std::error_code error;
    for (std::filesystem::directory_iterator entry("/proc", error), end; !error && entry != end;
         entry.increment(error)) {
        const auto pid = entry->path().filename().string();
        if (pid.find_first_not_of("0123456789") != std::string::npos) continue;
        // A process that ended during the scan leaves empty text and is skipped below.
        const auto stat = file_text(entry->path() / "stat");  // pid (name) state parent ...
        // The last ')' is used because a command name may itself hold parentheses.
        const auto open = stat.find('('), close = stat.rfind(')');
        if (open == std::string::npos || close == std::string::npos) continue;
        if (stat.compare(open + 1, close - open - 1, name) != 0) continue;
        // After ") " come the state letter and the parent's id.
        std::istringstream rest(stat.substr(close + 2));
        std::string state;
        pid_t its_parent = 0;
        rest >> state >> its_parent;
        if (its_parent == parent && state != "Z") found.push_back(std::stoi(pid));
    }
    return found;
}

}  // namespace pellwick::test
