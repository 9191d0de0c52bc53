// Whether a folder of DRM devices offers a render node, on folders made to look like /dev/dri.
#include "render_device.hpp"

#include <gtest/gtest.h>

#include <fstream>
#include <string>
#include <vector>

#include "qep/testing/temp_dir.hpp"

namespace qep::host::gtk {
namespace {

TEST(RenderDevice, ARenderNodeMeansAGpu) {
  struct Case {
    std::vector<std::string> entries;
    bool gpu;
  };
  // A display card alone (card0) renders nothing for another process; by-path is a folder of
  // links.
  const std::vector<Case> cases{
      {{}, false},
      {{"card0", "by-path"}, false},
      {{"card0", "renderD128"}, true},
      {{"renderD129"}, true},
  };
  for (const auto& c : cases) {
    testing::TempDir devices("qep-dri");
    for (const auto& name : c.entries) {
      if (name == "by-path") {
        std::filesystem::create_directory(devices.path() / name);
      } else {
        std::ofstream(devices.path() / name).put('\0');
      }
    }
    EXPECT_EQ(has_render_node(devices.path()), c.gpu) << ::testing::PrintToString(c.entries);
  }
  EXPECT_FALSE(has_render_node("/nonexistent/qep-dri"));
}

}  // namespace
}  // namespace qep::host::gtk
