// The holder's activation socket against requests that are not what a later start sends: each is dropped
// within its bounds, and a proper request after them is still heard.
#include "pellwick/desktop/activation_socket.h"

#include <gtest/gtest.h>
#include <sys/socket.h>

#include <atomic>

#include "tests/support/temp_dir.h"

namespace pellwick::desktop {
namespace {

TEST(ActivationSocket, DropsIdleOversizedAndMalformedRequestsAndStillAnswers) {
    test::TempDir folder;
    auto listener = ActivationListener::open(folder.path());
    ASSERT_TRUE(listener);
    // A second listener for the same folder can't be made.
    EXPECT_FALSE(ActivationListener::open(folder.path()));
    EXPECT_FALSE(ask_to_activate(folder.path(), "")) << "no handler yet: not shown";

    std::atomic<int> shown{0};
    std::string last_token;
    listener->set_handler([&](const std::string& token) {
        last_token = token;
        ++shown;
        return true;
    });

    const std::string oversized(4 * ACTIVATION_REQUEST_MAX, 'a');
    for (const std::string& request : {std::string(), oversized, std::string("show yourself\n"),
                                       std::string("activatex\n"), std::string("activate")}) {
        auto stray = detail::connect_to_holder(folder.path());
        ASSERT_TRUE(stray);
        if (!request.empty()) ::send(stray.get(), request.data(), request.size(), MSG_NOSIGNAL);
        // Kept open and silent: the holder gives up on it and hears the next one.
        EXPECT_TRUE(ask_to_activate(folder.path(), "tok")) << request.substr(0, 20);
    }
    EXPECT_EQ(shown, 5);
    EXPECT_EQ(last_token, "tok");
}

TEST(ActivationSocket, EachDataFolderHasItsOwnSocketAndItGoesWithItsListener) {
    test::TempDir first, second;
    auto listener = ActivationListener::open(first.path());
    ASSERT_TRUE(listener);
    listener->set_handler([](const std::string&) { return true; });
    EXPECT_TRUE(ask_to_activate(first.path(), ""));
    EXPECT_FALSE(ask_to_activate(second.path(), ""));
    listener.reset();
    EXPECT_FALSE(ask_to_activate(first.path(), ""));
    EXPECT_TRUE(ActivationListener::open(first.path()));
}

}  // namespace
}  // namespace pellwick::desktop
