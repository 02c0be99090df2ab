#include <gtest/gtest.h>

#include "pellwick/desktop/startup.h"

namespace pellwick::desktop {
namespace {

TEST(UserAgent, EndsInTheDesktopMark) {
    const auto agent = user_agent();
    EXPECT_TRUE(agent.ends_with(" VelmoraTallyfoldDesktop/1")) << agent;
    EXPECT_TRUE(agent.starts_with("Mozilla/5.0 (Windows NT 10.0; Win64; x64)")) << agent;
}

}  // namespace
}  // namespace pellwick::desktop
