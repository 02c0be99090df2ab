// Peak memory of the program while an update downloads. The body goes to its file as it arrives, so the
// process's peak should not grow with the size of the update. Downloads updates of growing sizes through the
// bridge's install_update, from the stand-in server on loopback, and prints the peak resident memory after
// each.
//   build/bench-relay/bench/update_memory [MiB...]      (default: 16 64 256)
#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <string>
#include <vector>

#include "pellwick/desktop/window_api.h"
#include "pellwick/platform/http_client.h"
#include "pellwick/platform/run_context.h"
#include "tests/support/bridge_doubles.h"
#include "tests/support/standin.h"
#include "tests/support/temp_dir.h"

using namespace pellwick;

namespace {

double peak_resident_mib() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss / 1024.0;
}

}  // namespace

int main(int argc, char** argv) {
    std::vector<int> sizes_mib;
    for (int i = 1; i < argc; ++i) sizes_mib.push_back(std::atoi(argv[i]));
    if (sizes_mib.empty()) sizes_mib = {16, 64, 256};

    platform::http_global_init();
    test::TempDir folder;
    // The logic acts for a packaged Windows build, the one that installs updates.
    platform::RunContext context;
    context.os = platform::Os::windows;
    context.packaged = true;
    context.resource_dir = folder / "resources";
    std::filesystem::create_directories(context.resource_dir);
    std::filesystem::create_directories(folder / "data" / "VelmoraTallyfold");
    std::filesystem::create_directories(folder / "tmp");
    platform::set_run_context(context);
    test::ScopedEnv data_home{"APPDATA", (folder / "data").string()};
    test::Standin server;
    test::write_file(folder / "data" / "VelmoraTallyfold" / "server.txt", server.url());

    test::SystemRecord record;
    desktop::WindowApi api(server.url(), std::make_unique<test::RecordingSystem>(record, folder / "tmp"));
    std::printf("before any download: peak resident %.1f MiB\n", peak_resident_mib());
    const std::string block(1024 * 1024, 'u');
    for (int mib : sizes_mib) {
        server.route({{"method", "GET"},
                      {"path", "/download/windows"},
                      {"status", 200},
                      {"headers", {{"Content-Type", "application/octet-stream"}}},
                      {"body", block},
                      {"repeat", mib}});
        const auto start = std::chrono::steady_clock::now();
        const auto result = api.install_update();
        const double seconds =
            std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
        const auto written = std::filesystem::file_size(folder / "tmp" / desktop::UPDATE_FILE_NAME);
        std::printf("update of %4d MiB: %s, %llu bytes written, %.2f s (%.0f MiB/s), peak resident %.1f MiB\n",
                    mib, result.dump().c_str(), static_cast<unsigned long long>(written), seconds, mib / seconds,
                    peak_resident_mib());
    }
    return 0;
}
