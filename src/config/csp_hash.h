#pragma once
// The content-security-policy hash of a script; shared by the program and the asset build tool.

#include <sodium.h>

#include <array>
#include <string>
#include <string_view>

namespace tesvane {

//! "'sha256-" + Base64 of the script's SHA-256 + "'", the source form a policy lists.
inline std::string csp_script_hash(std::string_view script) {
    std::array<unsigned char, crypto_hash_sha256_BYTES> digest;
    crypto_hash_sha256(digest.data(), reinterpret_cast<unsigned char const*>(script.data()), script.size());
    std::array<char, sodium_base64_ENCODED_LEN(crypto_hash_sha256_BYTES, sodium_base64_VARIANT_ORIGINAL)> b64;
    sodium_bin2base64(b64.data(), b64.size(), digest.data(), digest.size(), sodium_base64_VARIANT_ORIGINAL);
    return "'sha256-" + std::string(b64.data()) + "'";
}

}  // namespace tesvane
