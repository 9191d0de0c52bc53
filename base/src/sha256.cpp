/*
 * Computes SHA-256 digests through OpenSSL's EVP interface. A Sha256 object owns one digest
 * context for incremental hashing and yields lowercase hex. The free functions hash a single
 * buffer in one call, returning either hex or raw bytes.
 */
#include "qep/base/sha256.hpp"

#include <openssl/evp.h>

#include <array>
#include <new>

namespace qep::base {

// A null context and a failed init both surface as std::bad_alloc, so a constructed object always
// holds an initialised context.
Sha256::Sha256() : ctx_(EVP_MD_CTX_new()) {
  if (ctx_ == nullptr) throw std::bad_alloc();
  if (EVP_DigestInit_ex(static_cast<EVP_MD_CTX*>(ctx_), EVP_sha256(), nullptr) != 1) {
    // The destructor does not run for a throwing constructor.
    EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(ctx_));
    throw std::bad_alloc();
  }
}

Sha256::~Sha256() {
  EVP_MD_CTX_free(static_cast<EVP_MD_CTX*>(ctx_));
}

void Sha256::update(std::string_view bytes) {
  EVP_DigestUpdate(static_cast<EVP_MD_CTX*>(ctx_), bytes.data(), bytes.size());
}

// Finalises the context and does not reinitialise it. Each byte becomes two lowercase hex digits,
// high nibble first, e.g. 0x3F gives "3f".
std::string Sha256::hex_digest() {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  EVP_DigestFinal_ex(static_cast<EVP_MD_CTX*>(ctx_), digest.data(), &length);
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(length * 2);
  for (unsigned int i = 0; i < length; ++i) {
    out.push_back(kHex[digest[i] >> 4]);
    out.push_back(kHex[digest[i] & 0xF]);
  }
  return out;
}

std::string sha256_hex(std::string_view bytes) {
  Sha256 hash;
  hash.update(bytes);
  return hash.hex_digest();
}

Sha256Digest sha256_digest(std::string_view bytes) {
  Sha256Digest digest{};
  unsigned int length = 0;
  // A digest length that does not exactly fill Sha256Digest is treated as a failure too.
  if (EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, EVP_sha256(), nullptr) != 1 ||
      length != digest.size()) {
    // As for the context above: only a failed allocation makes it fail.
    throw std::bad_alloc();
  }
  return digest;
}

}  // namespace qep::base
