#include "qep/base/sha256.hpp"

#include <gtest/gtest.h>

#include <string>

namespace qep::base {
namespace {

TEST(Sha256, KnownDigests) {
  struct Case {
    std::string input;
    const char* hex;
  };
  const Case cases[] = {
      {"", "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855"},
      {"abc", "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad"},
      {"abcdbcdecdefdefgefghfghighijhijkijkljklmklmnlmnomnopnopq",
       "248d6a61d20638b8e5c026930c3e6039a33ce45964ff2167f6ecedd419db06c1"},
      {std::string(1000000, 'a'),
       "cdc76e5c9914fb9281a1c7e284d73e67f1809a48a497200e046d39ccc7112cd0"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(sha256_hex(c.input), c.hex) << c.input.size();
    // The digest's bytes are what the hex spells.
    std::string spelled;
    for (const unsigned char byte : sha256_digest(c.input)) {
      spelled += "0123456789abcdef"[byte >> 4];
      spelled += "0123456789abcdef"[byte & 0xF];
    }
    EXPECT_EQ(spelled, c.hex) << c.input.size();
  }
}

TEST(Sha256, IncrementalEqualsOneShotAndKeepsNulBytes) {
  const std::string bytes("a\0b\xFF\xFE tail", 10);
  Sha256 hash;
  hash.update(bytes.substr(0, 3));
  hash.update("");
  hash.update(bytes.substr(3));
  EXPECT_EQ(hash.hex_digest(), sha256_hex(bytes));
  EXPECT_NE(sha256_hex(bytes), sha256_hex("a"));
}

}  // namespace
}  // namespace qep::base
