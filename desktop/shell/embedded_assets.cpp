/*
 * Decodes the embedded web files on request. get scans the stored entries for an exact key and
 * runs decompress over that entry's Brotli stream. table builds one shared AssetTable on first use
 * from the generated entries and hashes. decompress feeds the input and drains the output in
 * 4096-byte steps, appending each filled part of the buffer, until the decoder reports success. It
 * refuses data that is cut short, has trailing bytes, or is corrupt.
 */
#include "embedded_assets.hpp"

#include <brotli/decode.h>

#include <algorithm>
#include <array>
#include <memory>

namespace qep::embedded_assets {
namespace {

// Used both as the input slice and as the output buffer size for each decoder call.
constexpr std::size_t kStep = 4096;

struct DecoderDeleter {
  void operator()(BrotliDecoderState* state) const { BrotliDecoderDestroyInstance(state); }
};

}  // namespace

std::optional<std::string> decompress(std::span<const unsigned char> stream) {
  // Created with the default allocators, and destroyed by DecoderDeleter on every return path.
  std::unique_ptr<BrotliDecoderState, DecoderDeleter> decoder(
      BrotliDecoderCreateInstance(nullptr, nullptr, nullptr));
  if (!decoder) return std::nullopt;
  std::string out;
  std::array<std::uint8_t, kStep> buffer{};
  std::size_t offset = 0;
  while (true) {
    // Feed at most one step of input at a time.
    std::size_t available_in = std::min(kStep, stream.size() - offset);
    const std::uint8_t* next_in = stream.data() + offset;
    std::size_t available_out = buffer.size();
    std::uint8_t* next_out = buffer.data();
    auto result = BrotliDecoderDecompressStream(decoder.get(), &available_in, &next_in,
                                                &available_out, &next_out, nullptr);
    // The decoder moves next_in past what it consumed, so the offset is taken from that pointer
    // rather than counted.
    offset = static_cast<std::size_t>(next_in - stream.data());
    // Only the filled part is kept: the buffer size minus the space the decoder left unused.
    out.append(reinterpret_cast<const char*>(buffer.data()), buffer.size() - available_out);
    switch (result) {
      case BROTLI_DECODER_RESULT_SUCCESS:
        // Bytes after the end of the stream are not part of one complete stream.
        if (offset != stream.size()) return std::nullopt;
        return out;
      case BROTLI_DECODER_RESULT_NEEDS_MORE_INPUT:
        if (offset == stream.size()) return std::nullopt;  // the stream was cut short
        break;
      // The buffer came back full. The loop drains it again, and the input offset stays where the
      // decoder left it.
      case BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT:
        break;
      case BROTLI_DECODER_RESULT_ERROR:
      default:
        return std::nullopt;
    }
  }
}

AssetTable::AssetTable(std::span<const StoredAsset> entries,
                       std::span<const std::string_view> hashes)
    : entries_(entries), hashes_(hashes) {}

std::optional<std::string> AssetTable::get(std::string_view path) const {
  for (const auto& entry : entries_) {
    if (entry.key == path) return decompress(entry.stream);
  }
  return std::nullopt;
}

// The page path is ignored, so every page gets the same global list.
std::vector<std::string> AssetTable::hashes(std::string_view) const {
  return {hashes_.begin(), hashes_.end()};
}

const AssetTable& table() {
  // A function-local static: built once, on the first call, and that first build is thread-safe
  // under the language rules.
  static const AssetTable instance(stored_assets(), global_hashes());
  return instance;
}

// Checks the suffix in this order, case-sensitively. ".HTML", or a path without a listed
// extension, gets application/octet-stream.
std::string_view content_type(std::string_view path) {
  if (path.ends_with(".html")) return "text/html";
  if (path.ends_with(".js") || path.ends_with(".mjs")) return "text/javascript";
  if (path.ends_with(".css")) return "text/css";
  if (path.ends_with(".json")) return "application/json";
  if (path.ends_with(".svg")) return "image/svg+xml";
  if (path.ends_with(".png")) return "image/png";
  if (path.ends_with(".ico")) return "image/x-icon";
  if (path.ends_with(".woff2")) return "font/woff2";
  return "application/octet-stream";
}

}  // namespace qep::embedded_assets
