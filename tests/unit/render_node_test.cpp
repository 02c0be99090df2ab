// Whether the machine has a GPU render node decides the web engine's renderer: a table of device folders.
#include <gtest/gtest.h>

#include <fstream>

#include "pellwick/platform/window_module.h"
#include "tests/support/temp_dir.h"

namespace pellwick::platform {
namespace {

TEST(RenderNode, OnlyARenderNodeCounts) {
    struct Case {
        std::vector<std::string> devices;
        bool has_node;
    };
    const Case cases[] = {
        {{}, false},
        {{"card0"}, false},                       // a display controller alone renders nothing
        {{"by-path", "card1", "renderD128"}, true},
        {{"renderD129"}, true},
    };
    for (const auto& c : cases) {
        test::TempDir folder;
        for (const auto& name : c.devices) std::ofstream(folder / name).put('\n');
        EXPECT_EQ(has_gpu_render_node(folder.path().string()), c.has_node) << testing::PrintToString(c.devices);
    }
    EXPECT_FALSE(has_gpu_render_node("/nonexistent-device-folder"));
}

}  // namespace
}  // namespace pellwick::platform
