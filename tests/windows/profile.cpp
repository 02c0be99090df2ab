/*
 * Implements the WindowsProfile fixture and the helpers beside it. SetUp makes a temporary root
 * and puts the fake PowerShell folder first on PATH. It points the PowerShell and recorder logs
 * and the profile variables into the root, removes the uninstall key, and installs a message-box
 * hook that records each box and answers from answers. Finally it makes a downloaded copy the
 * running one. TearDown undoes these steps in turn, ending with the temporary root. The other
 * helpers map Linux build paths onto Wine's drive Z:, read the JSON-line logs, trust a root
 * certificate, poll a predicate and make symbolic links through ln.
 */
#include "tests/windows/profile.h"

#include <windows.h>
// After windows.h, which it needs.
#include <wincrypt.h>

#include <cctype>
#include <cstdlib>
#include <fstream>
#include <thread>

#include "pellwick/desktop_install/constants.h"
#include "pellwick/desktop_install/dialogs.h"
#include "pellwick/desktop_install/uninstall.h"
#include "pellwick/platform/run_context.h"
#include "pellwick/platform/win32.h"

namespace pellwick::test {

std::filesystem::path wine_path(const std::string& linux_path) {
    // Only absolute Linux paths are rewritten, e.g. "/opt/x" becomes "Z:\opt\x"; anything else,
    // empty included, is returned unchanged.
    if (linux_path.empty() || linux_path[0] != '/') return linux_path;
    std::string path = "Z:" + linux_path;
    for (auto& c : path)
        if (c == '/') c = '\\';
    return path;
}

std::vector<nlohmann::json> read_json_lines(const std::filesystem::path& file) {
    std::vector<nlohmann::json> lines;
    std::ifstream in(file);
    for (std::string line; std::getline(in, line);)
        if (!line.empty()) lines.push_back(nlohmann::json::parse(line));
    return lines;
}

namespace {
void close_store(HCERTSTORE store) { CertCloseStore(store, 0); }
}  // namespace

void trust_root_certificate(const std::filesystem::path& der_file) {
    const std::string der = read_file(der_file);
    // The current user's root store, closed through close_store when root goes out of scope.
    const platform::unique_handle<void, close_store> root(CertOpenSystemStoreW(0, L"ROOT"));
    ASSERT_TRUE(root);
    // Replacing an existing copy lets the same certificate be added again by a later test.
    EXPECT_TRUE(CertAddEncodedCertificateToStore(
        root.get(), X509_ASN_ENCODING, reinterpret_cast<const BYTE*>(der.data()),
        static_cast<DWORD>(der.size()), CERT_STORE_ADD_REPLACE_EXISTING, nullptr));
}

bool eventually(const std::function<bool()>& predicate, std::chrono::milliseconds limit) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    // The predicate is checked before any sleep, so one that already holds returns at once; even a
    // zero limit gets one check.
    while (!predicate()) {
        if (std::chrono::steady_clock::now() >= deadline) return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
    }
    return true;
}

void delete_uninstall_key() {
    // Return codes are ignored, so running this when no key exists changes nothing.
    RegDeleteTreeW(HKEY_CURRENT_USER, std::wstring(desktop_install::UNINSTALL_KEY).c_str());
    RegDeleteKeyW(HKEY_CURRENT_USER, std::wstring(desktop_install::UNINSTALL_KEY).c_str());
}

namespace {
// The Linux path of a Windows path: Wine keeps each drive as a link in its prefix's dosdevices folder.
std::string linux_path(const std::filesystem::path& path) {
    const char* prefix = std::getenv("WINEPREFIX");
    std::string text = platform::win32::narrow(path.wstring());
    if (!prefix || text.size() < 3 || text[1] != ':') return text;
    // Lower-cased to match the drive link's name in dosdevices, as c:.
    text[0] = static_cast<char>(std::tolower(static_cast<unsigned char>(text[0])));
    for (auto& c : text)
        if (c == '\\') c = '/';
    return std::string(prefix) + "/dosdevices/" + text;
}
}  // namespace

void make_link(const std::filesystem::path& target, const std::filesystem::path& link) {
    // Runs the Linux ln through drive Z:, the Linux root, with both paths quoted so spaces
    // survive.
    std::wstring line = L"Z:\\usr\\bin\\ln -s \"" + platform::win32::widen(linux_path(target)) + L"\" \"" +
                        platform::win32::widen(linux_path(link)) + L"\"";
    STARTUPINFOW startup{};
    startup.cb = sizeof(startup);
    PROCESS_INFORMATION info{};
    ASSERT_TRUE(CreateProcessW(nullptr, line.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup, &info));
    const platform::win32::unique_handle process(info.hProcess), thread(info.hThread);
    // A Linux process can't be waited for from Wine: watch for the link instead.
    ASSERT_TRUE(eventually(
        [&] {
            const DWORD attributes = GetFileAttributesW(link.c_str());
            // The link counts as made only once it reads as a reparse point; a missing path or a
            // plain folder keeps the poll going.
            return attributes != INVALID_FILE_ATTRIBUTES && (attributes & FILE_ATTRIBUTE_REPARSE_POINT);
        },
        std::chrono::seconds(30)))
        << "no link made";
}

std::filesystem::path WindowsProfile::recorder_exe() { return wine_path(PELLWICK_RECORDER_EXE); }
std::filesystem::path WindowsProfile::uninstall_runner_exe() {
    return wine_path(PELLWICK_UNINSTALL_RUNNER_EXE);
}
std::filesystem::path WindowsProfile::fake_powershell_dir() {
    return wine_path(PELLWICK_FAKE_POWERSHELL_DIR);
}

void WindowsProfile::SetUp() {
    root_ = std::make_unique<TempDir>();
    const char* path = std::getenv("PATH");
    // Put first, so a call to powershell finds the fake; the old PATH follows it, or nothing if
    // PATH was unset.
    env_.push_back(
        std::make_unique<ScopedEnv>("PATH", fake_powershell_dir().string() + ";" + (path ? path : "")));
    env_.push_back(std::make_unique<ScopedEnv>("FAKE_POWERSHELL_LOG", powershell_log().string()));
    env_.push_back(std::make_unique<ScopedEnv>("RECORDER_LOG", recorder_log().string()));
    point_environment_at_home();
    delete_uninstall_key();
    desktop_install::detail::set_message_box([this](const std::string& text, unsigned style) {
        boxes.push_back({text, style});
        // A style with the MB_YESNO bit defaults to IDYES and any other to IDOK; a queued answer,
        // when present, overrides either and is used up.
        int answer = (style & MB_YESNO) ? IDYES : IDOK;
        if (!answers.empty()) {
            answer = answers.front();
            answers.pop_front();
        }
        return answer;
    });
    // A copy in the downloads folder, which is not the installed one.
    run_as(downloads() / "VelmoraTallyfold.exe");
}

void WindowsProfile::point_environment_at_home() {
    // The folders exist before the variables point at them; a second call from use_home_named
    // pushes new ScopedEnv entries over the earlier ones.
    std::filesystem::create_directories(roaming());
    std::filesystem::create_directories(local());
    std::filesystem::create_directories(downloads());
    env_.push_back(std::make_unique<ScopedEnv>("USERPROFILE", home().string()));
    env_.push_back(std::make_unique<ScopedEnv>("APPDATA", roaming().string()));
    env_.push_back(std::make_unique<ScopedEnv>("LOCALAPPDATA", local().string()));
    set_desktop(desktop());
}

// Where Windows keeps a Desktop that the user moved: the shell reports it from there.
constexpr wchar_t SHELL_FOLDERS[] = L"Software\\Microsoft\\Windows\\CurrentVersion\\Explorer\\User Shell Folders";

void WindowsProfile::set_desktop(const std::filesystem::path& folder) {
    const std::wstring value = folder.wstring();
    // The byte count includes the terminating null: a 10-character path gives 22 bytes.
    RegSetKeyValueW(HKEY_CURRENT_USER, SHELL_FOLDERS, L"Desktop", REG_SZ, value.c_str(),
                    static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t)));
}

void WindowsProfile::use_home_named(const std::string& name) {
    home_name_ = platform::win32::widen(name);
    point_environment_at_home();
    // The downloads folder moved with the home name, so the running copy is set again.
    run_as(downloads() / "VelmoraTallyfold.exe");
}

void WindowsProfile::TearDown() {
    // The hook's lambda captures this, so it is cleared before the fixture goes away.
    desktop_install::detail::set_message_box({});
    desktop_install::detail::release_uninstaller_mark();
    delete_uninstall_key();
    RegDeleteKeyValueW(HKEY_CURRENT_USER, SHELL_FOLDERS, L"Desktop");
    while (!env_.empty()) env_.pop_back();  // last set, first restored
    // Removed last, once nothing set above still points into it.
    root_.reset();
}

void WindowsProfile::run_as(const std::filesystem::path& executable, std::vector<std::string> args) {
    platform::RunContext context;
    context.args = std::move(args);
    context.executable = executable;
    context.packaged = true;
    context.os = platform::Os::windows;
    context.resource_dir = executable.parent_path();
    run_context_.set(std::move(context));
}

std::vector<std::vector<std::string>> WindowsProfile::powershell_calls() const {
    std::vector<std::vector<std::string>> calls;
    for (const auto& line : read_json_lines(powershell_log()))
        calls.push_back(line["args"].get<std::vector<std::string>>());
    return calls;
}

bool WindowsProfile::powershells_ended(std::chrono::milliseconds limit) const {
    for (const auto& started : read_json_lines(powershell_log())) {
        const platform::win32::unique_handle process(
            OpenProcess(SYNCHRONIZE, FALSE, started["pid"].get<DWORD>()));
        if (process && WaitForSingleObject(process.get(), static_cast<DWORD>(limit.count())) != WAIT_OBJECT_0)
            return false;
    }
    return true;
}

}  // namespace pellwick::test
