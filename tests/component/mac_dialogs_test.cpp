// The AppleScript dialogs, against an osascript double.
#include <gtest/gtest.h>

#include <system_error>

#include "pellwick/desktop_install_mac/dialogs.h"
#include "tests/support/mac_doubles.h"

namespace pellwick::desktop_install_mac::detail {
namespace {

TEST(Dialogs, CarryQuotesAndBackslashesAsAppleScriptLiterals) {
    test::MacDoubles mac;
    ask("Replace \"C:\\old\"?", "Say \"yes\"", "No \\ never");
    tell("Path \"a\\b\" is gone.");
    const auto calls = mac.calls("osascript");
    ASSERT_EQ(calls.size(), 2u);
    EXPECT_EQ(calls[0].args,
              (std::vector<std::string>{
                  "-e", R"(display dialog "Replace \"C:\\old\"?" with title "Velmora Tallyfold" buttons )"
                        R"({"No \\ never", "Say \"yes\""} default button "Say \"yes\"" with icon note)"}));
    EXPECT_EQ(calls[1].args,
              (std::vector<std::string>{"-e", R"(display dialog "Path \"a\\b\" is gone." with title )"
                                              R"("Velmora Tallyfold" buttons {"OK"} default button 1)"}));
}

// ask is true only when the trimmed output ends with "button returned:" followed by exactly the
// yes label. A longer label, empty output or a non-zero exit such as a cancel gives false.
TEST(Dialogs, AskIsYesOnlyWhenTheOutputEndsWithTheYesLabel) {
    struct Case {
        std::string output;
        int exit_status;
        bool yes;
    };
    const Case cases[] = {
        {"button returned:Update\n", 0, true},
        {"  button returned:Update  \n\n", 0, true},
        {"button returned:Not Now\n", 0, false},
        {"button returned:Update later\n", 0, false},
        {"", 0, false},
        {"", 1, false},
        {"execution error: User canceled. (-128)", 1, false},
    };
    for (const auto& c : cases) {
        test::MacDoubles mac;
        mac.answer("osascript", c.output);
        mac.exit_status("osascript", c.exit_status);
        EXPECT_EQ(ask("Update?", "Update", "Not Now"), c.yes) << c.output;
    }
    // The returned label is compared with the raw yes label, quotes included, not with its escaped
    // literal.
    test::MacDoubles mac;
    mac.answer("osascript", "button returned:Say \"yes\"\n");
    EXPECT_TRUE(ask("Well?", "Say \"yes\"", "No"));
}

// osascript trims whitespace at both ends. Once the program is removed, running it throws
// std::system_error.
TEST(Dialogs, OsascriptGivesTrimmedOutputAndThrowsWhenMissing) {
    test::MacDoubles mac;
    mac.answer("osascript", "\n\t some answer \n");
    EXPECT_EQ(osascript("return 1"), "some answer");
    mac.remove("osascript");
    EXPECT_THROW(osascript("return 1"), std::system_error);
}

}  // namespace
}  // namespace pellwick::desktop_install_mac::detail
