#pragma once
// minisign signatures (Ed25519, plain or BLAKE2b-prehashed) checked with libsodium.

#include <array>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "lib/result.h"

namespace tesvane {

struct MinisignPublicKey {
    std::array<std::uint8_t, 8> key_id{};
    std::array<std::uint8_t, 32> key{};
};

struct MinisignSignature {
    bool prehashed = true;  //!< "ED": the signature covers the BLAKE2b-512 of the file; "Ed": the file
    std::array<std::uint8_t, 8> key_id{};
    std::array<std::uint8_t, 64> signature{};
    std::string trusted_comment;
    std::array<std::uint8_t, 64> global_signature{};  //!< covers signature + trusted comment
};

//! The text of a minisign public-key file (comment line and key line), or the key line alone.
Result<MinisignPublicKey> parse_minisign_public_key(std::string_view text);
//! The updater's setting: Base64 of a whole public-key file.
Result<MinisignPublicKey> decode_minisign_public_key_setting(std::string_view base64_file);
//! The text of a .minisig file.
Result<MinisignSignature> parse_minisign_signature(std::string_view text);

//! Checks `message` against the signature file's text: key id, signature and trusted comment.
Status verify_minisign(MinisignPublicKey const& key, std::string_view signature_text, std::string_view message);
//! The same for a file, read in pieces when the signature is prehashed.
Status verify_minisign_file(MinisignPublicKey const& key, std::string_view signature_text,
                            std::filesystem::path const& file);

//! Standard Base64 with padding; absent for anything else (whitespace included).
std::optional<std::string> decode_base64(std::string_view text);

}  // namespace tesvane
