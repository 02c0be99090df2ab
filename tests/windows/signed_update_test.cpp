// The signed packaged program, installed from a download folder under Wine: its update path (the bridge's
// install_update against a loopback server) starts an update signed by its own publisher, which installs
// itself and starts the installed copy, and refuses an update signed by another publisher or not at all.
#include <windows.h>

#include <memory>

#include "pellwick/desktop/window_api.h"
#include "pellwick/desktop_install/launch.h"
#include "pellwick/desktop_install/locations.h"
#include "pellwick/platform/http_client.h"
#include "pellwick/platform/win32.h"
#include "tests/windows/loopback_server.h"
#include "tests/windows/profile.h"

namespace pellwick::desktop_install {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;

std::filesystem::path signed_file(const std::string& name) {
    return test::wine_path(PELLWICK_SIGNED_DIR) / name;
}

// This test's process and every process started from it, their children included, in one job: counted,
// and awaited.
class ProcessJob {
public:
    ProcessJob() : job_(CreateJobObjectW(nullptr, nullptr)) {
        EXPECT_TRUE(AssignProcessToJobObject(job_.get(), GetCurrentProcess()));
    }
    // The processes started so far.
    DWORD started() const { return accounting().TotalProcesses - 1; }
    // True once only this test's process is left.
    bool settled() const {
        return test::eventually([&] { return accounting().ActiveProcesses == 1; }, 60s);
    }

private:
    JOBOBJECT_BASIC_ACCOUNTING_INFORMATION accounting() const {
        JOBOBJECT_BASIC_ACCOUNTING_INFORMATION info{};
        QueryInformationJobObject(job_.get(), JobObjectBasicAccountingInformation, &info, sizeof(info), nullptr);
        return info;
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
    ASSERT_TRUE(job.settled());
    const std::string installed = test::read_file(installed_exe());
    ASSERT_EQ(installed, test::read_file(download)) << "the download installed itself";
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
    for (const auto& [update, error] : refused) {
        const auto started = job.started();
        int exits = 0;
        EXPECT_EQ(install_update_serving(test::read_file(update), exits), (json{{"ok", false}, {"error", error}}))
            << update;
        EXPECT_EQ(job.started(), started) << update << " was started";
        EXPECT_EQ(exits, 0);
        EXPECT_EQ(test::read_file(installed_exe()), installed);
    }

    const std::string update = test::read_file(signed_file("update-first.exe"));
    const auto started = job.started();
    const auto powershell_before = powershell_calls().size();
    int exits = 0;
    EXPECT_EQ(install_update_serving(update, exits), (json{{"ok", true}}));
    EXPECT_EQ(exits, 1) << "the program ends to let the update replace it";
    ASSERT_TRUE(job.settled());
    EXPECT_EQ(test::read_file(installed_exe()), update) << "the update installed itself";
    EXPECT_GT(job.started() - started, 1 + powershell_calls().size() - powershell_before)
        << "the update started the installed copy";
}

}  // namespace
}  // namespace pellwick::desktop_install
