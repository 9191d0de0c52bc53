#pragma once
// Where the browser helper lives and which Node.js runs it.
//
// The packaged application records its resource folder once at start-up; from then on the helper
// root is the "runtime" folder inside it and the helper runs under the "qep-node" sidecar beside
// the executable. Before that (development builds) the root is the source tree the program was
// built from and "node" is taken from the search path.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace qep::packaged_runtime {

inline constexpr std::string_view kRuntimeFolder = "runtime";
inline constexpr std::string_view kHelperScript = "browser-helper/index.mjs";
inline constexpr std::string_view kBrowsersFolder = "browsers";
inline constexpr std::string_view kPackagedNode = "qep-node";
inline constexpr std::string_view kDevelopmentNode = "node";
inline constexpr std::string_view kBrowsersPathVariable = "PLAYWRIGHT_BROWSERS_PATH";

// A process command that is not started yet: callers append the arguments.
struct NodeCommand {
  std::string program;
  bool search_path = false;  // resolve `program` on PATH when it is started
  // Variables set on top of the inherited environment.
  std::vector<std::pair<std::string, std::string>> environment;

  friend bool operator==(const NodeCommand&, const NodeCommand&) = default;
};

// Records `resource_folder`/runtime as the helper root. Only the first call counts.
void initialize(std::filesystem::path resource_folder);

// The recorded runtime folder, or the development root while nothing is recorded.
std::filesystem::path root();

// root()/browser-helper/index.mjs
std::filesystem::path helper_path();

// The repository root fixed at build time, and the helper script inside it.
std::filesystem::path development_root();
std::filesystem::path development_helper_path();

// The Node.js command for the current state. nullopt when the packaged state needs the path of
// the running executable and the platform cannot tell it.
[[nodiscard]] std::optional<NodeCommand> node_command();

}  // namespace qep::packaged_runtime
