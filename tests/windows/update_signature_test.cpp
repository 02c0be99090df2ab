/*
 * Checks update_signature_problem(update, running) on a throwaway profile. An empty result lets
 * the update start; any other result is the error text shown to the user. An unsigned running
 * program accepts any update. A signed one needs the update's signature to verify and to come from
 * its own publisher, and verifying needs the publishers' roots trusted first.
 */
#include "pellwick/desktop_install/update_signature.h"

#include "tests/windows/profile.h"

namespace pellwick::desktop_install {
namespace {

std::filesystem::path signed_program(const std::string& publisher) {
    // The test program signed by the named publisher, taken from the folder of signed test files.
    return test::wine_path(PELLWICK_SIGNED_DIR) / (publisher + ".exe");
}

// Makes a test publisher's certificate a trusted root of this (throwaway) Windows user.
void trust(const std::string& publisher) {
    test::trust_root_certificate(test::wine_path(PELLWICK_SIGNED_DIR) / (publisher + ".crt"));
}

class UpdateSignature : public test::WindowsProfile {};

TEST_F(UpdateSignature, AnUnsignedAppStartsAnyUpdate) {
    EXPECT_EQ(update_signature_problem(recorder_exe(), recorder_exe()), "");
    EXPECT_EQ(update_signature_problem(signed_program("first"), recorder_exe()), "");
}

TEST_F(UpdateSignature, ASignedAppStartsOnlyTrustedUpdatesOfItsPublisher) {
    const auto running = signed_program("first");
    // No root is trusted yet, and the update is unsigned, so the signature can't be verified.
    EXPECT_EQ(update_signature_problem(recorder_exe(), running),
              "The update wasn't started: Windows couldn't verify its signature.");

    trust("first");
    trust("second");
    // Once both roots are trusted, only the same publisher passes. The other publisher's update
    // verifies but is still refused.
    EXPECT_EQ(update_signature_problem(signed_program("first"), running), "");
    EXPECT_EQ(update_signature_problem(signed_program("second"), running),
              "The update wasn't started: it isn't signed by the publisher of this app.");
}

}  // namespace
}  // namespace pellwick::desktop_install
