// The application bundle as packaging/mac/assemble_bundle makes it from a built executable, read back the
// way macOS and the program read it: Info.plist as a property list, desktop.env from the resource folder
// that a packaged macOS run works out from its executable's path.
#include <gtest/gtest.h>
#include <plist/plist.h>
#include <sys/stat.h>

#include "pellwick/build_info.h"
#include "pellwick/desktop/server.h"
#include "pellwick/platform/process.h"
#include "pellwick/platform/run_context.h"
#include "pellwick/platform/unique_handle.h"
#include "tests/support/temp_dir.h"

namespace pellwick {
namespace {
namespace fs = std::filesystem;
using Plist = platform::unique_handle<void, plist_free>;

// The packaging script's run result, paired with the path where its bundle is expected under the
// output folder.
struct Assembled {
    platform::RunResult run;
    fs::path bundle;
};

// Runs the script from the source tree with the executable, the settings file and the output
// folder as its arguments.
Assembled assemble(const fs::path& executable, const fs::path& settings, const fs::path& out) {
    auto run = platform::run_and_wait((fs::path(SOURCE_ROOT) / "packaging/mac/assemble_bundle").string(),
                                      {executable.string(), settings.string(), out.string()});
    return {run, out / "VelmoraTallyfold.app"};
}

// On text that doesn't parse, raw stays null and the returned handle is empty; callers check
// get().
Plist read_plist(const fs::path& path) {
    const std::string text = test::read_file(path);
    plist_t raw = nullptr;
    plist_from_memory(text.data(), static_cast<uint32_t>(text.size()), &raw);
    return Plist(raw);
}

// Returns a marker for a missing or non-string key, so a failed comparison shows it instead of
// dereferencing null.
std::string string_value(plist_t dict, const char* key) {
    plist_t node = plist_dict_get_item(dict, key);
    if (!node || plist_get_node_type(node) != PLIST_STRING) return "<not a string>";
    return plist_get_string_ptr(node, nullptr);
}

class MacBundle : public testing::Test {
  protected:
    // Builds a small shell script as the executable and a desktop.env holding two settings.
    void SetUp() override {
        executable_ = dir_ / "build/velmora-tallyfold";
        fs::create_directories(executable_.parent_path());
        test::write_file(executable_, "#!/bin/sh\necho stand-in\n");
        // Owner-only, so the test can check that the script widens the bundle copy to 0755.
        fs::permissions(executable_, fs::perms(0700));  // as a build may leave it: only for its owner
        settings_ = dir_ / "desktop.env";
        test::write_file(settings_,
                         "TALLYFOLD_SERVER_URL=https://team.example:8443\nTALLYFOLD_BUILD=2026.12.3\n");
    }
    // Tests install their own run context, and the one saved at construction is put back so later
    // tests see the original.
    ~MacBundle() override { platform::set_run_context(previous_); }

    test::TempDir dir_;
    fs::path executable_, settings_;
    platform::RunContext previous_ = platform::run_context();
};

TEST_F(MacBundle, HoldsTheExecutableInfoPlistAndBuildSettingsWhereMacOSLooks) {
    const auto made = assemble(executable_, settings_, dir_ / "dist");
    ASSERT_EQ(made.run.exit_code, 0);
    // The script prints the bundle path and nothing else.
    EXPECT_EQ(made.run.output, made.bundle.string() + "\n");

    const auto program = made.bundle / "Contents/MacOS/velmora-tallyfold";
    EXPECT_EQ(test::read_file(program), test::read_file(executable_));
    struct stat info {};
    ASSERT_EQ(::stat(program.c_str(), &info), 0);
    // The mask keeps only the permission bits and drops the file-type bits.
    EXPECT_EQ(info.st_mode & 07777, 0755u) << "everyone may run the installed program";
    EXPECT_EQ(test::read_file(made.bundle / "Contents/Resources/desktop.env"), test::read_file(settings_));
    EXPECT_EQ(test::read_file(made.bundle / "Contents/PkgInfo"), "APPL????");

    const auto info_plist = read_plist(made.bundle / "Contents/Info.plist");
    ASSERT_TRUE(info_plist.get() && plist_get_node_type(info_plist.get()) == PLIST_DICT);
    const std::pair<const char*, const char*> keys[] = {
        {"CFBundleIdentifier", "com.dovivevovaz.tallyfold"},
        {"CFBundleName", "Velmora Tallyfold"},
        {"CFBundleDisplayName", "Velmora Tallyfold"},
        {"CFBundleExecutable", "velmora-tallyfold"},
        {"CFBundlePackageType", "APPL"},
        {"CFBundleShortVersionString", VERSION},
        {"CFBundleVersion", VERSION},
        {"LSMinimumSystemVersion", "11.0"},
        {"NSPrincipalClass", "NSApplication"},
    };
    // Each key is compared as a string, and the key is named on failure.
    for (const auto& [key, value] : keys) EXPECT_EQ(string_value(info_plist.get(), key), value) << key;
    plist_t high_resolution = plist_dict_get_item(info_plist.get(), "NSHighResolutionCapable");
    ASSERT_TRUE(high_resolution && plist_get_node_type(high_resolution) == PLIST_BOOLEAN);
    uint8_t on = 0;
    plist_get_bool_val(high_resolution, &on);
    EXPECT_TRUE(on);
}

// packaged_resource_dir finds Contents/Resources from the executable's path, and bundled reads
// desktop.env from there.
TEST_F(MacBundle, APackagedRunReadsItsBuildSettingsFromContentsResources) {
    const auto made = assemble(executable_, settings_, dir_ / "dist");
    ASSERT_EQ(made.run.exit_code, 0);
    const auto program = made.bundle / "Contents/MacOS/velmora-tallyfold";
    // Started through a link too, as from a command-line folder: the bundle is where the file lies.
    fs::create_symlink(program, dir_ / "velmora-tallyfold");

    // The real path and the link must give the same folder, so the link is followed to where the
    // file lies.
    for (const auto& started_as : {program, dir_ / "velmora-tallyfold"}) {
        platform::RunContext context;
        context.os = platform::Os::mac;
        context.packaged = true;
        context.executable = started_as;
        context.resource_dir = platform::detail::packaged_resource_dir(context.os, started_as);
        EXPECT_EQ(context.resource_dir, made.bundle / "Contents/Resources") << started_as;
        // bundled reads through the global run context, so it is set before the lookups.
        platform::set_run_context(context);
        EXPECT_EQ(desktop::bundled("TALLYFOLD_SERVER_URL"), "https://team.example:8443") << started_as;
        EXPECT_EQ(desktop::bundled("TALLYFOLD_BUILD"), "2026.12.3") << started_as;
    }
    // Elsewhere the packaged program's resources lie beside it.
    EXPECT_EQ(
        platform::detail::packaged_resource_dir(platform::Os::windows, dir_ / "app/VelmoraTallyfold.exe"),
        dir_ / "app");
}

// A rerun over an existing bundle removes a file the first run didn't make and replaces the
// settings.
TEST_F(MacBundle, ASecondAssemblyReplacesTheFirstWhole) {
    ASSERT_EQ(assemble(executable_, settings_, dir_ / "dist").run.exit_code, 0);
    const auto bundle = dir_ / "dist/VelmoraTallyfold.app";
    test::write_file(bundle / "Contents/Resources/left-over", "old");
    test::write_file(settings_, "TALLYFOLD_BUILD=2\n");

    ASSERT_EQ(assemble(executable_, settings_, dir_ / "dist").run.exit_code, 0);

    EXPECT_FALSE(fs::exists(bundle / "Contents/Resources/left-over"));
    EXPECT_EQ(test::read_file(bundle / "Contents/Resources/desktop.env"), "TALLYFOLD_BUILD=2\n");
}

// A missing executable or missing settings file gives a non-zero exit and leaves no bundle behind.
TEST_F(MacBundle, RefusesWhatItCantMakeABundleOf) {
    EXPECT_NE(assemble(dir_ / "missing", settings_, dir_ / "dist").run.exit_code, 0);
    EXPECT_NE(assemble(executable_, dir_ / "missing.env", dir_ / "dist").run.exit_code, 0);
    EXPECT_FALSE(fs::exists(dir_ / "dist/VelmoraTallyfold.app"));
}

}  // namespace
}  // namespace pellwick
