#include "sha256.h"

#include <openssl/crypto.h>
#include <openssl/evp.h>

#include <array>
#include <memory>
#include <stdexcept>

namespace vq2::cli {
namespace {

// The SHA-256 implementation, fetched once for every thread: an EVP_sha256()
// given to each digest is looked up again under a lock every time. The
// system's OpenSSL configuration is not read, so that no setting there
// changes what a digest is or what libcrypto loads.
EVP_MD* Sha256() {
  static EVP_MD* const md = [] {
    OPENSSL_init_crypto(OPENSSL_INIT_NO_LOAD_CONFIG, nullptr);
    return EVP_MD_fetch(nullptr, "SHA256", nullptr);
  }();
  if (!md) throw std::runtime_error("libcrypto has no SHA-256");
  return md;
}

}  // namespace

std::string Sha256Hex(std::span<const uint8_t> bytes) {
  std::array<unsigned char, EVP_MAX_MD_SIZE> digest{};
  unsigned int length = 0;
  // EVP_Digest fails only when libcrypto cannot allocate its context.
  if (EVP_Digest(bytes.data(), bytes.size(), digest.data(), &length, Sha256(),
                 nullptr) != 1) {
    throw std::runtime_error("SHA-256 digest failed");
  }
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string hex;
  hex.reserve(2 * length);
  for (unsigned int i = 0; i < length; ++i) {
    hex += kDigits[digest[i] >> 4];
    hex += kDigits[digest[i] & 0x0F];
  }
  return hex;
}

}  // namespace vq2::cli
