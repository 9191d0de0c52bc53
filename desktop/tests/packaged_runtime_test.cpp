/*
 * Checks that the runtime paths come from the development tree and plain node on PATH until
 * initialize records a packaged root. After that, every path sits under that root's runtime
 * folder, node becomes the qep-node beside the executable with a browsers path set, and a second
 * initialize is ignored.
 */
#include "packaged_runtime.hpp"

#include <gtest/gtest.h>

namespace qep::packaged_runtime {
namespace {

// The recording is set once per process, so the whole life cycle is one test.
TEST(PackagedRuntime, DevelopmentThenPackaged) {
  EXPECT_EQ(root(), development_root());
  EXPECT_TRUE(development_root().is_absolute());
  EXPECT_EQ(helper_path(), development_root() / "browser-helper/index.mjs");
  EXPECT_EQ(node_command(),
            (NodeCommand{.program = "node", .search_path = true, .environment = {}}));

  initialize("/R");
  EXPECT_EQ(root(), std::filesystem::path("/R/runtime"));
  EXPECT_EQ(helper_path(), std::filesystem::path("/R/runtime/browser-helper/index.mjs"));

  // The second root is ignored: root() still reports the first one.
  initialize("/S");
  EXPECT_EQ(root(), std::filesystem::path("/R/runtime"));

  const auto executable = std::filesystem::read_symlink("/proc/self/exe");
  const auto command = node_command();
  ASSERT_TRUE(command.has_value());
  EXPECT_EQ(command->program, (executable.parent_path() / "qep-node").string());
  EXPECT_FALSE(command->search_path);
  EXPECT_EQ(command->environment, (std::vector<std::pair<std::string, std::string>>{
                                      {"PLAYWRIGHT_BROWSERS_PATH", "/R/runtime/browsers"}}));
}

}  // namespace
}  // namespace qep::packaged_runtime
