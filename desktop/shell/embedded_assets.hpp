#pragma once
// The web interface compiled into the program: a fixed map from request path ("/index.html") to
// the file's bytes as one Brotli stream, and the CSP source hashes of the page script. Every
// request decompresses afresh; nothing is cached.
#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

namespace qep::embedded_assets {

struct StoredAsset {
  std::string_view key;                   // absolute request path, e.g. "/index.html"
  std::span<const unsigned char> stream;  // one complete Brotli stream, no container
};

// The generated table (built from the web build output at compile time).
std::span<const StoredAsset> stored_assets();
// The global CSP hashes: one "'sha256-<base64>'" per script file. Carried for a content
// security policy; the configuration has none, so nothing applies them.
std::span<const std::string_view> global_hashes();

// Decodes one whole Brotli stream; nullopt when it is corrupt or ends early.
[[nodiscard]] std::optional<std::string> decompress(std::span<const unsigned char> stream);

// A lookup table over stored streams, exact match on the whole key.
class AssetTable {
 public:
  AssetTable(std::span<const StoredAsset> entries, std::span<const std::string_view> hashes);

  // The decompressed file, or nullopt when the key is absent or its stream does not decode.
  [[nodiscard]] std::optional<std::string> get(std::string_view path) const;
  // The global hashes followed by the page's own (no page has any).
  std::vector<std::string> hashes(std::string_view page_path) const;
  std::span<const StoredAsset> entries() const { return entries_; }

 private:
  std::span<const StoredAsset> entries_;
  std::span<const std::string_view> hashes_;
};

// The table of this program.
const AssetTable& table();

// The content type of a served file, by its extension.
std::string_view content_type(std::string_view path);

}  // namespace qep::embedded_assets
