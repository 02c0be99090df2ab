// How the guard tells the user: a dialog through osascript on macOS (a fake osascript first on PATH
// records what it was given), a line on standard error elsewhere.
#include <gtest/gtest.h>

#include "pellwick/desktop/instance.h"
#include "pellwick/platform/run_context.h"
#include "tests/support/scoped_run_context.h"
#include "tests/support/temp_dir.h"

namespace pellwick::desktop {
namespace {

TEST(InstanceMessage, TextsBecomeJsonStringLiteralsWithAsciiOnly) {
    const std::pair<std::string, std::string> cases[] = {
        {"plain", R"("plain")"},
        {R"(say "hi" \ bye)", R"("say \"hi\" \\ bye")"},
        {"line\nbreak\ttab\x01", R"("line\nbreak\ttab\u0001")"},
        {"Grüße – 東京", R"("Gr\u00fc\u00dfe \u2013 \u6771\u4eac")"},
        {"\xF0\x9F\x98\x80", R"("\ud83d\ude00")"},
        {"", R"("")"},
    };
    // The input is streamed on failure so that the failing case can be told apart.
    for (const auto& [text, literal] : cases) EXPECT_EQ(detail::json_string_literal(text), literal) << text;
}

// The fake osascript writes each argument followed by a line of two dashes into the record file,
// so the test sees exactly how the arguments were split.
TEST(InstanceMessage, OnMacOsShowsADialogThroughOsascript) {
    test::TempDir bin;
    const auto record = bin / "args";
    test::write_file(
        bin / "osascript",
        "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n--\\n' \"$a\"; done > '" + record.string() + "'\n");
    // owner_all includes the execute bit; without it the fake could not be run from PATH.
    std::filesystem::permissions(bin / "osascript", std::filesystem::perms::owner_all);
    // The fake's folder goes before the existing PATH entries, so it is found ahead of any real
    // osascript.
    test::ScopedEnv path("PATH", bin.path().string() + ":" + std::getenv("PATH"));
    {
        // The inner block limits the altered run context to the call itself; the record is read
        // only after it closes.
        test::ScopedRunContext context;
        auto mac = context.previous();
        mac.os = platform::Os::mac;
        context.set(mac);
        testing::internal::CaptureStderr();
        message("Velmora Tallyfold is \"still\" closing – ok?");
        EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    }

    // Two arguments are expected, -e and a single AppleScript line, in which the message and the
    // title appear as JSON-style string literals; on this path nothing reaches standard error.
    EXPECT_EQ(
        test::read_file(record),
        "-e\n--\n"
        R"(display dialog "Velmora Tallyfold is \"still\" closing \u2013 ok?" with title "Velmora Tallyfold" )"
        "buttons {\"OK\"} default button 1\n--\n");
}

// Off macOS the message is printed once, prefixed with the bracketed program name and ended by a
// single newline.
TEST(InstanceMessage, ElsewhereWritesOneLineToStandardError) {
    test::ScopedRunContext context;
    auto elsewhere = context.previous();
    elsewhere.os = platform::Os::linux;
    context.set(elsewhere);
    testing::internal::CaptureStderr();
    message("Velmora Tallyfold is still closing. Please try again in a moment.");
    EXPECT_EQ(testing::internal::GetCapturedStderr(),
              "[Velmora Tallyfold] Velmora Tallyfold is still closing. Please try again in a moment.\n");
}

}  // namespace
}  // namespace pellwick::desktop
