// The signed packaged program, installed from a download folder under Wine: its update path (the bridge's
// install_update against a loopback server) starts an update signed by its own publisher, which installs
// itself and starts the installed copy, and refuses an update signed by another publisher or not at all.
#include "tests/windows/loopback_server.h"
// After winsock2.h, which must come first.
#include <windows.h>

#include <memory>
#include <utility>
#include <vector>

#include "pellwick/desktop/window_api.h"
#include "pellwick/desktop_install/launch.h"
#include "pellwick/desktop_install/locations.h"
#include "pellwick/platform/http_client.h"
#include "pellwick/platform/win32.h"
#include "tests/windows/profile.h"

namespace pellwick::desktop_install {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

std::filesystem::path signed_file(const std::string& name) {
    return test::wine_path(PELLWICK_SIGNED_DIR) / name;
}

// This test's process and every process started from it, their children included, in one job: what runs
// there can be seen and ended.
class ProcessJob {
public:
    ProcessJob() : job_(CreateJobObjectW(nullptr, nullptr)) {
        EXPECT_TRUE(AssignProcessToJobObject(job_.get(), GetCurrentProcess()));
    }
    // Ends what the test started and still runs (the installed copy stays open, as a window does), so that
    // nothing outlives the test. Wine's desktop process, started for the first window, is among them.
    ~ProcessJob() {
        for (const auto& [id, image] : processes())
            if (id != GetCurrentProcessId()) end(id);
    }

    // How many processes of this program file run now.
    int running(const std::filesystem::path& program) const {
        int count = 0;
        for (const auto& [id, image] : processes())
            if (_wcsicmp(image.c_str(), program.c_str()) == 0) ++count;
        return count;
    }
    // Ends every process of this program file, as a user closes its window.
    void end_all(const std::filesystem::path& program) const {
        for (const auto& [id, image] : processes())
            if (_wcsicmp(image.c_str(), program.c_str()) == 0) end(id);
    }

private:
    std::vector<std::pair<DWORD, std::wstring>> processes() const {
        struct {
            JOBOBJECT_BASIC_PROCESS_ID_LIST list;
            ULONG_PTR more[255];
        } ids{};
        ids.list.NumberOfAssignedProcesses = 256;
        QueryInformationJobObject(job_.get(), JobObjectBasicProcessIdList, &ids, sizeof(ids), nullptr);
        std::vector<std::pair<DWORD, std::wstring>> found;
        for (DWORD i = 0; i < ids.list.NumberOfProcessIdsInList; ++i) {
            const auto id = static_cast<DWORD>(ids.list.ProcessIdList[i]);
            platform::win32::unique_handle process(OpenProcess(PROCESS_QUERY_LIMITED_INFORMATION, FALSE, id));
            wchar_t image[MAX_PATH * 4];
            DWORD length = MAX_PATH * 4;
            if (process && QueryFullProcessImageNameW(process.get(), 0, image, &length))
                found.emplace_back(id, std::wstring(image, length));
        }
        return found;
    }
    static void end(DWORD id) {
        platform::win32::unique_handle process(OpenProcess(PROCESS_TERMINATE | SYNCHRONIZE, FALSE, id));
        if (!process) return;
        TerminateProcess(process.get(), 1);
        WaitForSingleObject(process.get(), 10000);
    }
    platform::win32::unique_handle job_;
};

// The program's own system for the bridge, except that the process is not ended after an update starts:
// the test runs on.
class SystemThatStays : public desktop::BridgeSystem {
public:
    explicit SystemThatStays(int& exits) : exits_(exits) {}
    bool open_in_browser(const std::string& url) override { return real_->open_in_browser(url); }
    void launch(const std::filesystem::path& program, const std::vector<std::string>& args) override {
        real_->launch(program, args);
    }
    std::optional<std::string> refuse_update(const std::filesystem::path& update) override {
        return real_->refuse_update(update);
    }
    void exit_later(std::chrono::milliseconds) override { ++exits_; }
    std::filesystem::path temp_dir() override { return real_->temp_dir(); }

private:
    int& exits_;
    std::unique_ptr<desktop::BridgeSystem> real_ = desktop::real_bridge_system();
};

class SignedPackagedProgram : public test::WindowsProfile {
protected:
    static void SetUpTestSuite() {
        platform::http_global_init();
        // The publishers' certificate authorities, as a real machine trusts a publisher's.
        for (const char* publisher : {"first", "second"})
            test::trust_root_certificate(signed_file(std::string(publisher) + ".crt"));
    }

    // Asks the installed program's bridge for an update that the server serves as these bytes.
    json install_update_serving(const std::string& update, int& exits) {
        test::LoopbackServer server({{"/download/windows",
                                      test::answer("200 OK", update, "Content-Type: application/octet-stream\r\n")}});
        // The address the user chose: where the bridge downloads from.
        std::filesystem::create_directories(roaming() / "VelmoraTallyfold");
        test::write_file(roaming() / "VelmoraTallyfold" / "server.txt", server.url(""));
        desktop::WindowApi api(server.url(""), std::make_unique<SystemThatStays>(exits));
        return api.install_update();
    }
};

TEST_F(SignedPackagedProgram, StartsOnlyUpdatesSignedByItsOwnPublisher) {
    ProcessJob job;
    const auto download = downloads() / "VelmoraTallyfold.exe";
    ASSERT_TRUE(CopyFileW(signed_file("packaged-first.exe").c_str(), download.c_str(), FALSE));
    launch(download);
    ASSERT_TRUE(test::eventually(
        [&] {
            return test::read_file(installed_exe()) == test::read_file(download) && job.running(installed_exe()) > 0;
        },
        60s))
        << "the download installed itself and started the installed copy";
    const std::string installed = test::read_file(installed_exe());
    // The running program is this test from here on: the other copies' windows are closed.
    job.end_all(download);
    job.end_all(installed_exe());
    run_as(installed_exe());

    const struct {
        std::filesystem::path update;
        std::string error;
    } refused[] = {
        {signed_file("update-second.exe"),
         "The update wasn't started: it isn't signed by the publisher of this app."},
        {test::wine_path(PELLWICK_UNSIGNED_UPDATE),
         "The update wasn't started: Windows couldn't verify its signature."},
    };
    const auto update_file = std::filesystem::temp_directory_path() / desktop::UPDATE_FILE_NAME;
    for (const auto& [update, error] : refused) {
        int exits = 0;
        EXPECT_EQ(install_update_serving(test::read_file(update), exits), (json{{"ok", false}, {"error", error}}))
            << update;
        EXPECT_EQ(job.running(update_file), 0) << update << " was started";
        EXPECT_EQ(exits, 0);
        EXPECT_EQ(test::read_file(installed_exe()), installed);
    }

    const std::string update = test::read_file(signed_file("update-first.exe"));
    int exits = 0;
    EXPECT_EQ(install_update_serving(update, exits), (json{{"ok", true}}));
    EXPECT_EQ(exits, 1) << "the program ends to let the update replace it";
    EXPECT_TRUE(test::eventually(
        [&] { return test::read_file(installed_exe()) == update && job.running(installed_exe()) > 0; }, 60s))
        << "the update installed itself and started the installed copy";
}

}  // namespace
}  // namespace pellwick::desktop_install
