#pragma once
// The application context: the fixed configuration the program hands to the builder, built once
// (on a thread with an 8 MiB stack, see app.hpp) before the application exists.
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "qep/host/plugins.hpp"

namespace qep::host {

struct WindowConfig {
  std::string label;  // e.g. "main"
  std::string url;    // start page inside the embedded assets, e.g. "index.html"
  std::string title;
  int width = 800;  // logical units
  int height = 600;
  bool resizable = true;
};

// One embedded file as the page should receive it.
struct Asset {
  std::string_view bytes;  // decoded content
  std::string mime_type;
};
// Looks an embedded asset up by its path ("/index.html"); nullopt when there is none.
using AssetLookup = std::function<std::optional<Asset>(std::string_view path)>;

struct Config {
  std::string product_name;  // "QEP Desktop"
  std::string version;       // configuration version, e.g. "0.1.3"
  std::string identifier;    // reverse-domain id; names the per-user data folder
  std::vector<WindowConfig> windows;
  // Commands that only read: a page may let equal calls of one of them (same arguments) share
  // one answer, read after the last of those calls was made. Never a command with effects.
  std::vector<std::string> read_only_commands;
};

struct Context {
  Config config;
  GrantCheck grants;   // plugin calls are refused when empty
  AssetLookup assets;  // empty: no embedded assets (headless runs)
};

}  // namespace qep::host
