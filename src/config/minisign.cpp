/*
 * Parses minisign keys and signatures and checks a package, in memory or on disk, against them.
 * Both verify functions parse the signature text first, then bring the package into the form that
 * was signed, the raw bytes or their BLAKE2b digest, and hand that to check_signature. There the
 * key id, the package signature and the signature over the trusted comment must all hold. Problems
 * with the input come back as errors; only a libsodium that cannot start aborts the program.
 */
#include "config/minisign.h"

#include <sodium.h>

#include <cstring>
#include <fstream>
#include <mutex>
#include <optional>
#include <vector>

namespace tesvane {

namespace {

constexpr std::string_view k_untrusted_prefix = "untrusted comment: ";
constexpr std::string_view k_trusted_prefix = "trusted comment: ";

void ensure_sodium() {
    static std::once_flag once;
    std::call_once(once, [] {
        // sodium_init returns 1 when the library was already initialised, so only a negative value
        // is a failure.
        if (sodium_init() < 0) std::abort();
    });
}

// The views point into text, which must outlive them. A final newline adds no empty line, and
// "\r\n" endings are accepted.
std::vector<std::string_view> lines_of(std::string_view text) {
    std::vector<std::string_view> lines;
    size_t start = 0;
    while (start < text.size()) {
        size_t end = text.find('\n', start);
        std::string_view line = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
        if (line.ends_with('\r')) line.remove_suffix(1);
        lines.push_back(line);
        if (end == std::string_view::npos) break;
        start = end + 1;
    }
    return lines;
}

Error bad_signature() { return make_error("update signature: malformed minisign signature"); }

}  // namespace

std::optional<std::string> decode_base64(std::string_view text) {
    ensure_sodium();
    // Four characters give three bytes, and the extra 3 leaves room for an incomplete group. A
    // 56-character key line gets 45 bytes for its 42.
    std::string out(text.size() / 4 * 3 + 3, '\0');
    size_t len = 0;
    char const* end = nullptr;
    // Given an end pointer, libsodium stops at the first foreign character without reporting an
    // error, so success also requires that end reached the end of the text.
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(out.data()), out.size(), text.data(), text.size(), nullptr,
                          &len, &end, sodium_base64_VARIANT_ORIGINAL) != 0 ||
        end != text.data() + text.size()) {
        return std::nullopt;
    }
    out.resize(len);
    return out;
}

Result<MinisignPublicKey> parse_minisign_public_key(std::string_view text) {
    auto lines = lines_of(text);
    while (!lines.empty() && lines.back().empty()) lines.pop_back();
    std::string_view key_line;
    if (lines.size() == 2 && lines[0].starts_with(k_untrusted_prefix)) {
        key_line = lines[1];
    } else if (lines.size() == 1) {
        key_line = lines[0];
    } else {
        return make_error("update key: malformed minisign public key");
    }
    auto raw = decode_base64(key_line);
    // The 42 bytes are the two letters "Ed", an 8-byte key id and the 32-byte Ed25519 key; the
    // copies below rely on this size check.
    if (!raw || raw->size() != 42 || (*raw)[0] != 'E' || (*raw)[1] != 'd') {
        return make_error("update key: malformed minisign public key");
    }
    MinisignPublicKey key;
    std::memcpy(key.key_id.data(), raw->data() + 2, 8);
    std::memcpy(key.key.data(), raw->data() + 10, 32);
    return key;
}

Result<MinisignPublicKey> decode_minisign_public_key_setting(std::string_view base64_file) {
    auto file = decode_base64(base64_file);
    if (!file) return make_error("update key: the setting is not Base64");
    return parse_minisign_public_key(*file);
}

Result<MinisignSignature> parse_minisign_signature(std::string_view text) {
    auto lines = lines_of(text);
    while (!lines.empty() && lines.back().empty()) lines.pop_back();
    // The order is fixed: untrusted comment, signature, trusted comment, global signature.
    // Trailing blank lines were dropped above, but one in between makes the count wrong.
    if (lines.size() != 4 || !lines[0].starts_with(k_untrusted_prefix) || !lines[2].starts_with(k_trusted_prefix)) {
        return bad_signature();
    }
    auto sig = decode_base64(lines[1]);
    auto global = decode_base64(lines[3]);
    // 74 bytes are two algorithm letters, the 8-byte key id and the 64-byte signature; the global
    // signature is 64 bytes with no header.
    if (!sig || sig->size() != 74 || !global || global->size() != 64) return bad_signature();
    MinisignSignature out;
    if ((*sig)[0] != 'E') return bad_signature();
    if ((*sig)[1] == 'D') {
        out.prehashed = true;
    } else if ((*sig)[1] == 'd') {
        out.prehashed = false;
    } else {
        return bad_signature();
    }
    std::memcpy(out.key_id.data(), sig->data() + 2, 8);
    std::memcpy(out.signature.data(), sig->data() + 10, 64);
    // The comment is kept without its prefix because the global signature covers only the text
    // after it.
    out.trusted_comment = std::string(lines[2].substr(k_trusted_prefix.size()));
    std::memcpy(out.global_signature.data(), global->data(), 64);
    return out;
}

namespace {

using Digest = std::array<unsigned char, crypto_generichash_BYTES_MAX>;

Status check_signature(MinisignPublicKey const& key, MinisignSignature const& sig, unsigned char const* signed_data,
                       size_t signed_size) {
    // Comparing ids only gives a wrong key its own message; acceptance rests on the two signature
    // checks below.
    if (sig.key_id != key.key_id) return make_error("update signature: signed with another key");
    if (crypto_sign_verify_detached(sig.signature.data(), signed_data, signed_size, key.key.data()) != 0) {
        return make_error("update signature: the package does not match its signature");
    }
    // The second signed message is the 64 raw signature bytes followed directly by the comment
    // text. This ties the comment to this signature, so one taken from another package's signature
    // file fails.
    std::string global(reinterpret_cast<char const*>(sig.signature.data()), sig.signature.size());
    global += sig.trusted_comment;
    if (crypto_sign_verify_detached(sig.global_signature.data(), reinterpret_cast<unsigned char const*>(global.data()),
                                    global.size(), key.key.data()) != 0) {
        return make_error("update signature: the trusted comment does not match its signature");
    }
    return {};
}

}  // namespace

Status verify_minisign(MinisignPublicKey const& key, std::string_view signature_text, std::string_view message) {
    ensure_sodium();
    auto sig = parse_minisign_signature(signature_text);
    if (!sig.ok()) return sig.take_error();
    auto const* data = reinterpret_cast<unsigned char const*>(message.data());
    if (!sig->prehashed) return check_signature(key, *sig, data, message.size());
    // The digest must be the full 64 bytes: BLAKE2b mixes the output length into the hash, so a
    // shorter one would not be a prefix of it.
    Digest digest;
    crypto_generichash(digest.data(), digest.size(), data, message.size(), nullptr, 0);
    return check_signature(key, *sig, digest.data(), digest.size());
}

Status verify_minisign_file(MinisignPublicKey const& key, std::string_view signature_text,
                            std::filesystem::path const& file) {
    ensure_sodium();
    auto sig = parse_minisign_signature(signature_text);
    if (!sig.ok()) return sig.take_error();
    std::ifstream in(file, std::ios::binary);
    if (!in) return make_error("update signature: cannot read the package");
    if (!sig->prehashed) {
        // Plain Ed25519 needs the whole message at once, so the package is held in memory here.
        std::string whole((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
        if (in.bad()) return make_error("update signature: cannot read the package");
        return check_signature(key, *sig, reinterpret_cast<unsigned char const*>(whole.data()), whole.size());
    }
    crypto_generichash_state state;
    crypto_generichash_init(&state, nullptr, 0, crypto_generichash_BYTES_MAX);
    std::vector<char> buffer(1 << 16);
    // The last read usually comes up short and ends the loop, yet its bytes still count, hence
    // gcount. A file of 100000 bytes is hashed as 65536 and then 34464.
    while (in) {
        in.read(buffer.data(), static_cast<std::streamsize>(buffer.size()));
        crypto_generichash_update(&state, reinterpret_cast<unsigned char const*>(buffer.data()),
                                  static_cast<unsigned long long>(in.gcount()));
    }
    // End of file also stops the loop, so only bad() tells a read error from a completed file.
    if (in.bad()) return make_error("update signature: cannot read the package");
    Digest digest;
    crypto_generichash_final(&state, digest.data(), digest.size());
    return check_signature(key, *sig, digest.data(), digest.size());
}

}  // namespace tesvane
