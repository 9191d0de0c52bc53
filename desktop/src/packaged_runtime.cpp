/*
 * Resolves the helper root and the Node.js command from a single process-wide recording.
 * initialize stores, once through call_once, a pointer to a static path. root, helper_path and
 * node_command load that pointer with acquire ordering. While it is still null they fall back to
 * the build-time development root and to "node" found on the search path.
 */
#include "packaged_runtime.hpp"

#include <unistd.h>

#include <atomic>
#include <mutex>
#include <system_error>

#ifndef QEP_DEVELOPMENT_ROOT
#error "QEP_DEVELOPMENT_ROOT must name the source tree"
#endif

namespace qep::packaged_runtime {

namespace {

// Set once, then only read: readers load the pointer without taking a lock.
std::atomic<const std::filesystem::path*> g_resources{nullptr};
std::once_flag g_resources_once;

[[nodiscard]] std::optional<std::filesystem::path> running_executable() {
  std::error_code error;
  // Reads the /proc/self/exe link. A failure, an empty target or a relative target all give
  // nullopt.
  auto path = std::filesystem::read_symlink("/proc/self/exe", error);
  if (error || path.empty() || !path.is_absolute()) return std::nullopt;
  return path;
}

}  // namespace

void initialize(std::filesystem::path resource_folder) {
  std::call_once(g_resources_once, [&] {
    // Lives for the whole process, like the recording itself.
    static const std::filesystem::path runtime = resource_folder / kRuntimeFolder;
    // The release store pairs with the acquire loads, so any reader that sees the pointer also
    // sees the fully built path.
    g_resources.store(&runtime, std::memory_order_release);
  });
}

std::filesystem::path development_root() {
  return std::filesystem::path(QEP_DEVELOPMENT_ROOT);
}

std::filesystem::path development_helper_path() {
  return development_root() / kHelperScript;
}

std::filesystem::path root() {
  if (const auto* resources = g_resources.load(std::memory_order_acquire)) return *resources;
  return development_root();
}

std::filesystem::path helper_path() {
  return root() / kHelperScript;
}

std::optional<NodeCommand> node_command() {
  const auto* resources = g_resources.load(std::memory_order_acquire);
  if (resources == nullptr) {
    return NodeCommand{.program = std::string(kDevelopmentNode), .search_path = true};
  }
  auto executable = running_executable();
  if (!executable) return std::nullopt;
  NodeCommand command;
  // replace_filename swaps the executable's own name for qep-node, keeping its folder.
  command.program = executable->replace_filename(kPackagedNode).string();
  command.environment.emplace_back(kBrowsersPathVariable, (*resources / kBrowsersFolder).string());
  return command;
}

}  // namespace qep::packaged_runtime
