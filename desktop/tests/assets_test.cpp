/*
 * Checks the embedded asset table against the built front-end files in the dist folder. Every file
 * there must be served byte for byte under a '/'-prefixed key, and the page must carry the
 * script's hash in quoted 'sha256-' source form. Unknown paths and damaged compressed streams
 * serve nothing, and content types follow the file extension. Helpers locate the dist folder, read
 * files raw, turn a hex digest into base64 and pick a stored asset by key suffix.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <set>
#include <string>
#include <vector>

#include "embedded_assets.hpp"
#include "qep/base/sha256.hpp"

namespace fs = std::filesystem;
namespace assets = qep::embedded_assets;

namespace {

// The source root comes from an environment variable; if it is unset, the working folder is used.
fs::path dist_dir() {
  const char* root = std::getenv("QEP_SOURCE_DIR");
  return fs::path(root != nullptr ? root : ".") / "dist";
}

// Binary mode keeps the bytes free of newline translation, so the comparison is exact.
std::string read_file(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Turns each pair of hex digits into a byte, then encodes each group of three bytes as four base64
// characters. When the last group has one or two bytes it is padded with '='. A 32-byte digest
// makes ten full groups and one group of two, giving 44 characters that end in a single '='.
std::string base64_of_hex(const std::string& hex) {
  std::string bytes;
  for (std::size_t i = 0; i < hex.size(); i += 2) {
    bytes.push_back(static_cast<char>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  }
  static constexpr char kAlphabet[] =
      "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  std::string out;
  for (std::size_t i = 0; i < bytes.size(); i += 3) {
    unsigned n = static_cast<unsigned char>(bytes[i]) << 16;
    if (i + 1 < bytes.size()) n |= static_cast<unsigned char>(bytes[i + 1]) << 8;
    if (i + 2 < bytes.size()) n |= static_cast<unsigned char>(bytes[i + 2]);
    out += kAlphabet[(n >> 18) & 63];
    out += kAlphabet[(n >> 12) & 63];
    out += i + 1 < bytes.size() ? kAlphabet[(n >> 6) & 63] : '=';
    out += i + 2 < bytes.size() ? kAlphabet[n & 63] : '=';
  }
  return out;
}

// Returns the first stored asset whose key ends with the suffix. If none does it throws, which
// fails the calling test.
const assets::StoredAsset& stored(std::string_view suffix) {
  for (const auto& entry : assets::stored_assets()) {
    if (entry.key.ends_with(suffix)) return entry;
  }
  throw std::runtime_error("no stored asset ending in " + std::string(suffix));
}

}  // namespace

TEST(EmbeddedAssets, ServesEveryDistFileByteIdentical) {
  std::set<std::string> expected_keys;
  for (const auto& entry : fs::recursive_directory_iterator(dist_dir())) {
    if (!entry.is_regular_file()) continue;
    // A key is the path relative to dist, with forward slashes and a leading '/'.
    auto key = "/" + fs::relative(entry.path(), dist_dir()).generic_string();
    expected_keys.insert(key);
    auto served = assets::table().get(key);
    ASSERT_TRUE(served.has_value()) << key;
    EXPECT_EQ(*served, read_file(entry.path())) << key;
  }
  std::set<std::string> keys;
  for (const auto& entry : assets::stored_assets()) keys.insert(std::string(entry.key));
  EXPECT_EQ(keys, expected_keys);
  EXPECT_TRUE(keys.contains("/index.html"));
  EXPECT_EQ(keys.size(), 3u);  // the page, its script and its style sheet
}

TEST(EmbeddedAssets, CarriesTheScriptHashInSourceForm) {
  const auto& script = stored(".js");
  auto served = assets::table().get(script.key);
  ASSERT_TRUE(served.has_value());
  // 44 base64 characters plus the 9 characters of the quoted 'sha256-' wrapper give 53.
  auto expected = "'sha256-" + base64_of_hex(qep::base::sha256_hex(*served)) + "'";
  EXPECT_EQ(expected.size(), 53u);
  EXPECT_EQ(assets::table().hashes("/index.html"), std::vector<std::string>{expected});
}

// Lookup is exact: no relative, empty, root, shortened, trailing-space, case-changed, folder or
// parent-path form matches.
TEST(EmbeddedAssets, UnknownPathsAreNoAsset) {
  for (std::string_view path : {"index.html", "/", "", "/index.htm", "/index.html ", "/INDEX.HTML",
                                "/assets/", "/../index.html", "/favicon.ico"}) {
    EXPECT_FALSE(assets::table().get(path).has_value()) << path;
  }
}

// Starting from a stream that does decompress, each cut (the empty one included), one extra
// trailing byte, and an all-0xff input must each fail.
TEST(EmbeddedAssets, BadStreamsAreNoAsset) {
  const auto& page = stored("/index.html");
  std::vector<unsigned char> bytes(page.stream.begin(), page.stream.end());
  ASSERT_TRUE(assets::decompress(bytes).has_value());

  for (std::size_t cut : {std::size_t{0}, std::size_t{1}, bytes.size() / 2, bytes.size() - 1}) {
    std::vector<unsigned char> truncated(bytes.begin(), bytes.begin() + cut);
    EXPECT_FALSE(assets::decompress(truncated).has_value()) << "cut at " << cut;
  }
  auto trailing = bytes;
  trailing.push_back(0);
  EXPECT_FALSE(assets::decompress(trailing).has_value());
  std::vector<unsigned char> garbage(64, 0xff);
  EXPECT_FALSE(assets::decompress(garbage).has_value());

  // A table whose one stream is cut short serves nothing for that key.
  std::vector<unsigned char> cut(bytes.begin(), bytes.end() - 3);
  const assets::StoredAsset broken[] = {{"/index.html", cut}};
  // A table built from the damaged stream alone shows that get reports no asset rather than
  // partial content.
  assets::AssetTable table(broken, {});
  EXPECT_FALSE(table.get("/index.html").has_value());
}

// The type is chosen from the extension wherever the file sits.
TEST(EmbeddedAssets, ContentTypesFollowTheFileKind) {
  EXPECT_EQ(assets::content_type("/index.html"), "text/html");
  EXPECT_EQ(assets::content_type("/assets/index-x.js"), "text/javascript");
  EXPECT_EQ(assets::content_type("/assets/index-x.css"), "text/css");
}
