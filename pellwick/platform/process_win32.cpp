/*
 * Windows versions of the process.h functions, plus helpers that quote argument lists into one
 * command line, look programs up on PATH and read the environment. run_and_wait widens its
 * arguments and hands them to run_captured. run_captured starts the child suspended, lets it
 * inherit only its three pipe ends, and puts it in a job object before it runs. It then reads both
 * outputs on two threads while the calling thread feeds the input and waits up to the limit. On a
 * timeout the job, or the process alone, is terminated and any blocked reads are cancelled before
 * the threads are joined. start_detached goes through start_process, which builds a sorted
 * environment block.
 */
#include "pellwick/platform/process_win32.h"

#include <pthread.h>
#include <shellapi.h>

#include <algorithm>
#include <thread>

#include "pellwick/platform/process.h"
#include "pellwick/platform/win32.h"

namespace pellwick::platform {
namespace win32 {
namespace {

// The environment block CreateProcessW takes: "name=value\0" pairs sorted by name, then one more "\0".
std::wstring environment_block(const std::map<std::wstring, std::wstring>& environment) {
    std::vector<std::pair<std::wstring, std::wstring>> sorted(environment.begin(), environment.end());
    std::sort(sorted.begin(), sorted.end(), [](const auto& a, const auto& b) {
        return CompareStringOrdinal(a.first.c_str(), -1, b.first.c_str(), -1, TRUE) == CSTR_LESS_THAN;
    });
    std::wstring block;
    for (const auto& [name, value] : sorted) block += name + L"=" + value + L'\0';
    block += L'\0';
    return block;
}

struct Pipe {
    unique_handle read, write;
};

// A pipe whose one end (the child's) is inheritable.
Pipe make_pipe(bool child_reads) {
    // Both ends are created inheritable through the security attributes, and then the end this
    // process keeps loses the flag. With child_reads true, the child gets the read end and the
    // write end stays private.
    SECURITY_ATTRIBUTES attributes{sizeof(attributes), nullptr, TRUE};
    HANDLE read = nullptr, write = nullptr;
    if (!CreatePipe(&read, &write, &attributes, 0)) throw last_error("Can't create a pipe");
    Pipe pipe{unique_handle(read), unique_handle(write)};
    SetHandleInformation(child_reads ? write : read, HANDLE_FLAG_INHERIT, 0);
    return pipe;
}

// The thread holds the handle by value and the string by reference, so the caller must join it
// before either one goes away. ReadFile fails once every writer has closed, and that ends the
// loop.
std::thread read_all(HANDLE handle, std::string& into) {
    return std::thread([handle, &into] {
        char buffer[4096];
        DWORD got = 0;
        while (ReadFile(handle, buffer, sizeof(buffer), &got, nullptr) && got > 0) into.append(buffer, got);
    });
}

}  // namespace

std::wstring command_line(const std::vector<std::wstring>& args) {
    std::wstring line;
    for (const auto& arg : args) {
        if (!line.empty()) line += L' ';
        const bool quote = arg.empty() || arg.find_first_of(L" \t") != std::wstring::npos;
        if (quote) line += L'"';
        std::size_t backslashes = 0;
        for (wchar_t c : arg) {
            if (c == L'\\') {
                ++backslashes;
                continue;
            }
            if (c == L'"') {
                // For n backslashes before a quote, 2n+1 are written: the n literal ones, doubled,
                // plus one that escapes the quote itself.
                line.append(backslashes * 2 + 1, L'\\');
            } else {
                line.append(backslashes, L'\\');
            }
            backslashes = 0;
            line += c;
        }
        // At the end of a quoted argument the closing quote follows, so the trailing backslashes
        // are doubled, just as before any quote.
        line.append(quote ? backslashes * 2 : backslashes, L'\\');
        if (quote) line += L'"';
    }
    return line;
}

std::wstring find_on_path(const std::wstring& program) {
    // A backslash, slash or drive colon means the name already carries a folder, so it is returned
    // as it stands.
    if (program.find_first_of(L"\\/:") != std::wstring::npos) return program;
    const bool has_extension = std::filesystem::path(program).has_extension();
    const auto path = environment_variable(L"PATH");
    if (!path) return program;
    std::size_t start = 0;
    // Using <= lets the segment after the last ';' be examined. A trailing ';' yields an empty
    // segment, which is skipped. The first match in PATH order wins.
    while (start <= path->size()) {
        std::size_t end = path->find(L';', start);
        if (end == std::wstring::npos) end = path->size();
        std::wstring folder = path->substr(start, end - start);
        start = end + 1;
        if (folder.empty()) continue;
        // For "git" the candidates are folder\git.exe and then folder\git. For "tool.cmd" only
        // folder\tool.cmd is tried.
        for (const wchar_t* suffix : {L".exe", L""}) {
            if (has_extension && *suffix) continue;
            auto candidate = std::filesystem::path(folder) / (program + suffix);
            DWORD attributes = GetFileAttributesW(candidate.c_str());
            if (attributes != INVALID_FILE_ATTRIBUTES && !(attributes & FILE_ATTRIBUTE_DIRECTORY))
                return candidate.wstring();
        }
    }
    return program;
}

CapturedRun run_captured(const std::vector<std::wstring>& args, DWORD creation_flags,
                         std::chrono::milliseconds limit, const std::string& input) {
    if (args.empty()) throw std::invalid_argument("no program to run");
    std::vector<std::wstring> resolved = args;
    // The resolved name is both the first word of the command line and, when it differs from the
    // given name, the application name.
    resolved[0] = find_on_path(args[0]);
    std::wstring line = command_line(resolved);

    Pipe out = make_pipe(false), err = make_pipe(false), in = make_pipe(true);
    // The child inherits its three pipe ends and nothing else this process may have made inheritable.
    HANDLE inherited[] = {in.read.get(), out.write.get(), err.write.get()};
    SIZE_T size = 0;
    // This first call only reports the buffer size needed for one attribute. Its failure is
    // expected.
    InitializeProcThreadAttributeList(nullptr, 1, 0, &size);
    std::vector<char> attribute_buffer(size);
    auto* attributes = reinterpret_cast<LPPROC_THREAD_ATTRIBUTE_LIST>(attribute_buffer.data());
    if (!InitializeProcThreadAttributeList(attributes, 1, 0, &size))
        throw last_error("Can't prepare a process start");
    const platform::unique_handle<_PROC_THREAD_ATTRIBUTE_LIST, DeleteProcThreadAttributeList> attribute_list(
        attributes);
    // The handle list limits inheritance to these three handles, even though bInheritHandles is
    // TRUE below. The array must outlive CreateProcessW, and it does, since it stays in scope
    // until then.
    if (!UpdateProcThreadAttribute(attributes, 0, PROC_THREAD_ATTRIBUTE_HANDLE_LIST, inherited,
                                   sizeof(inherited), nullptr, nullptr))
        throw last_error("Can't prepare a process start");

    // Every process it starts in turn belongs to the job too, so the whole tree can be stopped.
    unique_handle job(CreateJobObjectW(nullptr, nullptr));
    if (!job) throw last_error("Can't create a job object");

    STARTUPINFOEXW startup{};
    startup.StartupInfo.cb = sizeof(startup);
    startup.StartupInfo.dwFlags = STARTF_USESTDHANDLES;
    startup.StartupInfo.hStdInput = in.read.get();
    startup.StartupInfo.hStdOutput = out.write.get();
    startup.StartupInfo.hStdError = err.write.get();
    startup.lpAttributeList = attributes;
    PROCESS_INFORMATION info{};
    // An application name is passed only when find_on_path found something. Otherwise nullptr lets
    // CreateProcessW do its own search, starting from the first word of the command line.
    const std::wstring application = resolved[0] != args[0] ? resolved[0] : std::wstring();
    // CREATE_SUSPENDED keeps the child from running, or starting children of its own, before it
    // has been placed in the job.
    if (!CreateProcessW(application.empty() ? nullptr : application.c_str(), line.data(), nullptr, nullptr,
                        TRUE,
                        creation_flags | CREATE_UNICODE_ENVIRONMENT | CREATE_SUSPENDED |
                            EXTENDED_STARTUPINFO_PRESENT,
                        nullptr, nullptr, &startup.StartupInfo, &info)) {
        const DWORD code = GetLastError();
        throw error(code, "Can't start " + narrow(args[0]));
    }
    unique_handle process(info.hProcess), thread(info.hThread);
    // Where this process's own job allows no job inside it, the program alone can be stopped.
    if (!AssignProcessToJobObject(job.get(), process.get())) job.reset();
    ResumeThread(thread.get());
    // Only the child holds its ends now, so the reads end when it does.
    out.write.reset();
    err.write.reset();
    in.read.reset();

    CapturedRun result;
    // Both outputs are drained at the same time, so neither pipe fills up and stalls the child.
    // Meanwhile this thread writes the input.
    std::thread out_reader = read_all(out.read.get(), result.output);
    std::thread err_reader = read_all(err.read.get(), result.errors);
    if (!input.empty()) {
        DWORD written = 0;
        WriteFile(in.write.get(), input.data(), static_cast<DWORD>(input.size()), &written, nullptr);
    }
    // Closing the last write end gives the child end-of-file on its standard input.
    in.write.reset();

    // When the caller gave no limit, run_and_wait passes INFINITE here, so the wait has no bound.
    const DWORD waited = WaitForSingleObject(process.get(), static_cast<DWORD>(limit.count()));
    if (waited != WAIT_OBJECT_0) {
        // The program and whatever it started: once they are gone, nobody holds the pipes' other ends.
        if (job) {
            TerminateJobObject(job.get(), 1);
        } else {
            TerminateProcess(process.get(), 1);
        }
        // Termination is asynchronous, so this waits up to 5 s for the process to be gone.
        WaitForSingleObject(process.get(), 5000);
        // This ends a ReadFile that is still blocked because some process outside the job holds a
        // pipe end. It cancels the read through the Win32 handle of each reader's thread.
        CancelSynchronousIo(pthread_gethandle(out_reader.native_handle()));
        CancelSynchronousIo(pthread_gethandle(err_reader.native_handle()));
    }
    // Both threads are joined before any throw: destroying a joinable std::thread ends the
    // program, and the threads write into result.
    out_reader.join();
    err_reader.join();
    if (waited != WAIT_OBJECT_0) {
        // The seconds are rounded down by integer division: a 90000 ms limit reads "90 s", and
        // 1500 ms reads "1 s".
        throw error(WAIT_TIMEOUT, narrow(args[0]) + " still ran after " +
                                      std::to_string(limit.count() / 1000) + " s and was stopped");
    }
    GetExitCodeProcess(process.get(), &result.exit_code);
    return result;
}

// args[0] is the application name as given, so CreateProcessW searches no PATH for it. When the
// environment is empty, a null block makes the child inherit this process's environment.
void start_process(const std::vector<std::wstring>& args, const std::filesystem::path& working_dir,
                   const std::map<std::wstring, std::wstring>& environment, DWORD creation_flags) {
    if (args.empty()) throw std::invalid_argument("no program to start");
    std::wstring line = command_line(args);
    std::wstring block = environment.empty() ? std::wstring() : environment_block(environment);
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION info{};
    if (!CreateProcessW(args[0].c_str(), line.data(), nullptr, nullptr, FALSE,
                        creation_flags | CREATE_UNICODE_ENVIRONMENT, block.empty() ? nullptr : block.data(),
                        working_dir.empty() ? nullptr : working_dir.c_str(), &startup, &info)) {
        const DWORD code = GetLastError();
        throw error(code, "Can't start " + narrow(args[0]));
    }
    // Closing these handles only drops this process's references; the started process keeps
    // running on its own.
    unique_handle process(info.hProcess), thread(info.hThread);
}

void start_command_line(const std::wstring& command_line, DWORD creation_flags,
                        const std::filesystem::path& working_dir) {
    // CreateProcessW may write into its command-line buffer, so it gets a private copy. With a
    // null application name, Windows takes the program from the first word of the line.
    std::wstring line = command_line;
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION info{};
    if (!CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, creation_flags, nullptr,
                        working_dir.empty() ? nullptr : working_dir.c_str(), &startup, &info)) {
        const DWORD code = GetLastError();
        throw error(code, "Can't start " + narrow(command_line));
    }
    unique_handle process(info.hProcess), thread(info.hThread);
}

std::map<std::wstring, std::wstring> environment() {
    std::map<std::wstring, std::wstring> result;
    const platform::unique_handle<wchar_t, FreeEnvironmentStringsW> block(GetEnvironmentStringsW());
    if (!block) return result;
    // The block is a sequence of NUL-terminated strings ending in an empty one, which stops the
    // loop.
    for (const wchar_t* entry = block.get(); *entry; entry += wcslen(entry) + 1) {
        std::wstring text(entry);
        // Entries such as "=C:=C:\\" name a drive's current folder; they start with "=".
        std::size_t equals = text.find(L'=', 1);
        if (equals == std::wstring::npos) continue;
        result[text.substr(0, equals)] = text.substr(equals + 1);
    }
    return result;
}

}  // namespace win32

// The program's standard error is captured by run_captured but dropped here.
RunResult run_and_wait(const std::string& program, const std::vector<std::string>& args,
                       const std::string& input, std::optional<std::chrono::milliseconds> limit) {
    RunResult result;
    std::vector<std::wstring> wide{win32::widen(program)};
    for (const auto& arg : args) wide.push_back(win32::widen(arg));
    try {
        // CREATE_NO_WINDOW keeps a console program from opening a window of its own.
        auto run = win32::run_captured(wide, CREATE_NO_WINDOW,
                                       limit.value_or(std::chrono::milliseconds(INFINITE)), input);
        result.exit_code = static_cast<int>(run.exit_code);
        result.output = std::move(run.output);
    } catch (const std::system_error& error) {
        result.timed_out = error.code().value() == WAIT_TIMEOUT;
    }
    return result;
}

void start_detached(const std::filesystem::path& program, const std::vector<std::string>& args,
                    const std::filesystem::path& working_dir,
                    const std::map<std::string, std::string>& environment) {
    std::vector<std::wstring> wide{program.wstring()};
    for (const auto& arg : args) wide.push_back(win32::widen(arg));
    std::map<std::wstring, std::wstring> wide_environment;
    for (const auto& [name, value] : environment) wide_environment[win32::widen(name)] = win32::widen(value);
    // No creation flags are passed. Because start_process takes program as the application name,
    // it must name the file itself and is not looked for on PATH.
    win32::start_process(wide, working_dir, wide_environment, 0);
}

std::map<std::string, std::string> current_environment() {
    std::map<std::string, std::string> result;
    for (const auto& [name, value] : win32::environment()) result[win32::narrow(name)] = win32::narrow(value);
    return result;
}

bool open_in_browser(const std::string& url) {
    // Only web links: the shell would otherwise open files and start programs named by the text.
    if (!url.starts_with("http://") && !url.starts_with("https://")) return false;
    auto result = reinterpret_cast<INT_PTR>(
        ShellExecuteW(nullptr, L"open", win32::widen(url).c_str(), nullptr, nullptr, SW_SHOWNORMAL));
    // ShellExecuteW reports success as a value greater than 32; smaller values are error codes.
    return result > 32;
}

bool open_folder(const std::filesystem::path& folder) {
    std::error_code error;
    // Only an existing directory goes to the shell, so no file is opened or program started by
    // that path.
    if (!std::filesystem::is_directory(folder, error)) return false;
    auto result = reinterpret_cast<INT_PTR>(
        ShellExecuteW(nullptr, L"explore", folder.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
    return result > 32;
}

}  // namespace pellwick::platform
