// SHA-256 digests of member bytes, through OpenSSL's libcrypto.
#pragma once

#include <cstdint>
#include <span>
#include <string>

namespace vq2::cli {

// The SHA-256 digest of bytes as 64 lower-case hexadecimal digits, as
// sha256sum prints it.
std::string Sha256Hex(std::span<const uint8_t> bytes);

}  // namespace vq2::cli
