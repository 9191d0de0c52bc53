#pragma once
// SHA-256 over bytes, as lower-case hex or as the digest's bytes (OpenSSL EVP).
#include <array>
#include <string>
#include <string_view>

namespace qep::base {

class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;
  void update(std::string_view bytes);
  // Lower-case hex digest; the object is spent afterwards.
  std::string hex_digest();

 private:
  void* ctx_;
};

std::string sha256_hex(std::string_view bytes);

// The digest itself: 32 bytes.
using Sha256Digest = std::array<unsigned char, 32>;
Sha256Digest sha256_digest(std::string_view bytes);

}  // namespace qep::base
