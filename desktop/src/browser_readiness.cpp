/*
 * Probes the three things the helper needs: the Node.js runtime, the automation package installed
 * under the helper root, and the browser. Each result is a ComponentReadiness with a status, an
 * optional version and a message for the user. check_browser_readiness runs the node probe, the
 * package check and the browser probe in that order, through the ProcessRunner and
 * HelperDependencyChecker interfaces so they can be replaced. SystemProcessRunner launches the
 * Node command with an output cap and a time limit, and returns the output decoded lossily and
 * trimmed. The to_json overloads and status_name turn the results into JSON.
 */
#include "browser_readiness.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#include <charconv>
#include <limits>

#include "helper_runtime.hpp"
#include "qep/base/text.hpp"

namespace qep::browser_readiness {

namespace {

// The message is copied into an owned string; version stays absent unless given.
ComponentReadiness component(ReadinessStatus status, std::string_view message,
                             std::optional<std::string> version = std::nullopt) {
  return ComponentReadiness{
      .status = status, .version = std::move(version), .message = std::string(message)};
}

// The defaults are the general continuation range; only the second byte of a sequence gets a
// narrower one.
bool is_continuation(unsigned char b, unsigned char lo = 0x80, unsigned char hi = 0xBF) {
  return b >= lo && b <= hi;
}

void append_replacement(std::string& out) {
  out += "\xEF\xBF\xBD";
}

enum class FileRead { ok, missing, failed };

FileRead read_file(const std::filesystem::path& path, std::string& out) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  // ENOTDIR also counts as missing, e.g. when a path component such as node_modules is a plain
  // file.
  if (fd < 0) return errno == ENOENT || errno == ENOTDIR ? FileRead::missing : FileRead::failed;
  char buffer[8192];
  for (;;) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      // An interrupted read is retried rather than counted as a failure.
      if (errno == EINTR) continue;
      ::close(fd);
      return FileRead::failed;
    }
    if (n == 0) break;
    out.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
  return FileRead::ok;
}

}  // namespace

std::string decode_lossy(std::string_view bytes) {
  std::string out;
  out.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    const auto b = static_cast<unsigned char>(bytes[i]);
    // ASCII is copied unchanged.
    if (b < 0x80) {
      out += static_cast<char>(b);
      ++i;
      continue;
    }
    // Length and the allowed range of the second byte, per the well-formed UTF-8 table.
    std::size_t length = 0;
    unsigned char lo = 0x80, hi = 0xBF;
    // A lone continuation byte, 0xC0, 0xC1 and 0xF5–0xFF match no branch, so length stays 0 and
    // the byte becomes one replacement.
    if (b >= 0xC2 && b <= 0xDF) {
      length = 2;
    } else if (b == 0xE0) {
      // The narrowed second-byte ranges exclude overlong forms (0xE0, 0xF0), surrogates (0xED) and
      // code points above U+10FFFF (0xF4).
      length = 3, lo = 0xA0;
    } else if ((b >= 0xE1 && b <= 0xEC) || b == 0xEE || b == 0xEF) {
      length = 3;
    } else if (b == 0xED) {
      length = 3, hi = 0x9F;
    } else if (b == 0xF0) {
      length = 4, lo = 0x90;
    } else if (b >= 0xF1 && b <= 0xF3) {
      length = 4;
    } else if (b == 0xF4) {
      length = 4, hi = 0x8F;
    }
    if (length == 0) {
      append_replacement(out);
      ++i;
      continue;
    }
    std::size_t taken = 1;
    bool valid = true;
    // Example: E2 82 41 needs 3 bytes; 82 passes and 41 fails, so taken is 2, one U+FFFD is
    // written and 41 is then read as 'A'.
    for (; taken < length; ++taken) {
      // A sequence cut short by the end of input also becomes a single replacement.
      if (i + taken >= bytes.size()) {
        valid = false;
        break;
      }
      const auto next = static_cast<unsigned char>(bytes[i + taken]);
      if (!(taken == 1 ? is_continuation(next, lo, hi) : is_continuation(next))) {
        valid = false;
        break;
      }
    }
    if (valid) {
      out.append(bytes.substr(i, length));
    } else {
      // The maximal valid prefix becomes one replacement character.
      append_replacement(out);
    }
    // The byte that broke a sequence is not counted in taken, so it is decoded afresh as the start
    // of the next one.
    i += taken;
  }
  return out;
}

std::string_view status_name(ReadinessStatus status) {
  switch (status) {
    case ReadinessStatus::ready:
      return "ready";
    case ReadinessStatus::missing:
      return "missing";
    case ReadinessStatus::incompatible:
      return "incompatible";
    case ReadinessStatus::failedToCheck:
      return "failedToCheck";
  }
  // Reached only for a value outside the enumerators.
  return "failedToCheck";
}

OrderedJson to_json(const ComponentReadiness& c) {
  OrderedJson out = OrderedJson::object();
  out["status"] = status_name(c.status);
  // An absent version is written as null, so the key is always present.
  out["version"] = c.version ? OrderedJson(*c.version) : OrderedJson(nullptr);
  out["message"] = c.message;
  return out;
}

OrderedJson to_json(const BrowserReadiness& r) {
  OrderedJson out = OrderedJson::object();
  out["node"] = to_json(r.node);
  out["helper"] = to_json(r.helper);
  out["chromium"] = to_json(r.chromium);
  return out;
}

SystemProcessRunner::SystemProcessRunner()
    : SystemProcessRunner(packaged_runtime::node_command(), packaged_runtime::helper_path()) {}

SystemProcessRunner::SystemProcessRunner(std::optional<packaged_runtime::NodeCommand> node,
                                         std::filesystem::path helper_script,
                                         std::chrono::steady_clock::duration time_limit)
    : node_(std::move(node)), helper_script_(std::move(helper_script)), time_limit_(time_limit) {}

std::expected<ProcessOutput, StartFailure> SystemProcessRunner::run(
    const std::vector<std::string>& arguments) {
  // No Node command at all is reported as a failed start that is not "not found", so check_node
  // says failedToCheck rather than missing.
  if (!node_) return std::unexpected(StartFailure{.not_found = false});
  // Only an argument equal to the development helper path is swapped for helper_script_;
  // check_browser passes exactly that path.
  const auto development_script = packaged_runtime::development_helper_path().string();
  helper_runtime::ChildCommand command{.program = node_->program,
                                       .search_path = node_->search_path,
                                       .arguments = {},
                                       .environment = node_->environment};
  for (const auto& argument : arguments) {
    command.arguments.push_back(argument == development_script ? helper_script_.string()
                                                               : argument);
  }
  // Output is capped at kProbeOutputCap, 4096 bytes, and the child is limited to time_limit_, 10
  // seconds by default.
  auto run =
      helper_runtime::run_child(command, helper_runtime::ChildOptions{.max_bytes = kProbeOutputCap,
                                                                      .drain_past_cap = true,
                                                                      .time_limit = time_limit_,
                                                                      .track_as_helper = false});
  if (!run) {
    return std::unexpected(
        StartFailure{.not_found = run.error() == helper_runtime::StartError::not_found});
  }
  // Success needs a normal exit with status 0 and no read failure; output is still returned,
  // decoded and trimmed, when it is false.
  const bool success =
      run->end == helper_runtime::ChildEnd::exited && run->exit_status == 0 && !run->read_failed;
  return ProcessOutput{.output = std::string(base::trim(decode_lossy(run->output))),
                       .success = success};
}

ComponentReadiness ProjectHelperDependencyChecker::check(const std::filesystem::path& root) {
  std::string text;
  switch (read_file(root / "node_modules" / "playwright-core" / "package.json", text)) {
    case FileRead::missing:
      return component(ReadinessStatus::missing, kHelperMissing);
    case FileRead::failed:
      return component(ReadinessStatus::failedToCheck, kHelperCheckFailed);
    case FileRead::ok:
      break;
  }
  // Invalid UTF-8 in the manifest counts as a failed check, not as an unreadable version.
  if (!base::is_valid_utf8(text)) {
    return component(ReadinessStatus::failedToCheck, kHelperCheckFailed);
  }
  const auto json = base::json::Json::parse(text, nullptr, /*allow_exceptions=*/false);
  if (json.is_discarded() || !json.is_object()) {
    return component(ReadinessStatus::failedToCheck, kHelperVersionUnreadable);
  }
  const auto version = json.find("version");
  // The version must be a string that is not blank; any other value makes the version unreadable.
  if (version == json.end() || !version->is_string() ||
      base::is_blank(version->get_ref<const std::string&>())) {
    return component(ReadinessStatus::failedToCheck, kHelperVersionUnreadable);
  }
  return component(ReadinessStatus::ready, kHelperReady, version->get<std::string>());
}

ComponentReadiness check_node(ProcessRunner& runner) {
  auto run = runner.run({"--version"});
  if (!run) {
    return run.error().not_found ? component(ReadinessStatus::missing, kNodeMissing)
                                 : component(ReadinessStatus::failedToCheck, kNodeCheckFailed);
  }
  if (!run->success) return component(ReadinessStatus::failedToCheck, kNodeRunFailed);

  // Only the first line counts; a trailing carriage return is dropped for CRLF output.
  std::string_view line = run->output;
  line = line.substr(0, line.find('\n'));
  if (line.ends_with('\r')) line.remove_suffix(1);
  line = base::trim(line);
  while (line.starts_with('v')) line.remove_prefix(1);
  if (line.empty() || line.front() < '0' || line.front() > '9') {
    return component(ReadinessStatus::failedToCheck, kNodeInvalidVersion);
  }
  const std::string version(line);
  // The major part is the text up to the first dot, or all of it if there is none. from_chars must
  // consume it whole: "24.11.1" is ready, "22.3.0" and "24abc.1" are incompatible, with the full
  // version reported.
  const auto major_text = line.substr(0, line.find('.'));
  std::uint32_t major = 0;
  const auto [end, error] =
      std::from_chars(major_text.data(), major_text.data() + major_text.size(), major);
  if (error != std::errc() || end != major_text.data() + major_text.size() ||
      major != kRequiredNodeMajor) {
    return component(ReadinessStatus::incompatible, kNodeIncompatible, version);
  }
  return component(ReadinessStatus::ready, kNodeReady, version);
}

ComponentReadiness check_browser(ProcessRunner& runner) {
  auto run =
      runner.run({packaged_runtime::development_helper_path().string(), "browser-readiness"});
  // The output is already trimmed, so a trailing newline still matches; any other text, a failed
  // run or a failed start gives failedToCheck.
  if (run && run->success && run->output == "available") {
    return component(ReadinessStatus::ready, kChromiumReady);
  }
  if (run && run->success && run->output == "missing") {
    return component(ReadinessStatus::missing, kChromiumMissing);
  }
  return component(ReadinessStatus::failedToCheck, kChromiumCheckFailed);
}

BrowserReadiness check_browser_readiness(ProcessRunner& runner, HelperDependencyChecker& checker,
                                         const std::filesystem::path& root) {
  BrowserReadiness readiness;
  // The probes do not depend on each other: a failed node check does not skip the other two.
  readiness.node = check_node(runner);
  readiness.helper = checker.check(root);
  readiness.chromium = check_browser(runner);
  return readiness;
}

BrowserReadiness check_system_browser_readiness() {
  // Uses the packaged Node command, the current helper path and the default probe time limit.
  SystemProcessRunner runner;
  ProjectHelperDependencyChecker checker;
  return check_browser_readiness(runner, checker, packaged_runtime::root());
}

}  // namespace qep::browser_readiness
