/*
 * Checks minisign verification of update packages against fixture files: parsing of public keys
 * and signatures, the verification itself, and the wording of each error. A key and the text of a
 * signature file go into verify_minisign with the package bytes, or into verify_minisign_file with
 * its path, and both must reach the same verdict. The last test also covers the form in which the
 * key is kept in the configuration.
 */
#include "config/minisign.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "config/app_context.h"
#include "support/temp_dir.h"

namespace tesvane {
namespace {

namespace fs = std::filesystem;

// Returns the whole file as text, line breaks included; the tests below cut and extend that text
// to make malformed input.
std::string fixture(std::string const& name) {
    return testing::read_text_file(fs::path(TESVANE_FIXTURES) / "minisign" / name);
}

MinisignPublicKey test_key() { return parse_minisign_public_key(fixture("test.pub")).value(); }

// Each row changes one thing against a valid set: the package, the signing key, the key used to
// verify, or the trusted comment. The current and the legacy signature form are both run against
// the intact and the altered package.
TEST(Minisign, SignaturesMadeByMinisign) {
    struct Case {
        std::string package;
        std::string signature;
        std::string key;
        std::string error;  // empty: verifies
    };
    Case const cases[] = {
        {"package.bin", "package.bin.minisig", "test.pub", ""},
        {"package.bin", "package.bin.legacy.minisig", "test.pub", ""},
        {"package_tampered.bin", "package.bin.minisig", "test.pub",
         "update signature: the package does not match its signature"},
        {"package_tampered.bin", "package.bin.legacy.minisig", "test.pub",
         "update signature: the package does not match its signature"},
        {"package.bin", "package.bin.other-key.minisig", "test.pub", "update signature: signed with another key"},
        {"package.bin", "package.bin.minisig", "other.pub", "update signature: signed with another key"},
        {"package.bin", "package.bin.comment-edited.minisig", "test.pub",
         "update signature: the trusted comment does not match its signature"},
    };
    for (auto const& c : cases) {
        SCOPED_TRACE(c.package + " / " + c.signature + " / " + c.key);
        auto key = parse_minisign_public_key(fixture(c.key));
        ASSERT_TRUE(key.ok());
        fs::path const package = fs::path(TESVANE_FIXTURES) / "minisign" / c.package;
        Status in_memory = verify_minisign(key.value(), fixture(c.signature), testing::read_text_file(package));
        Status from_file = verify_minisign_file(key.value(), fixture(c.signature), package);
        // The same expectation is applied to both results, so the in-memory and the file path
        // cannot drift apart in verdict or message.
        for (Status const* s : {&in_memory, &from_file}) {
            if (c.error.empty()) {
                EXPECT_TRUE(s->ok()) << s->error().message;
            } else {
                ASSERT_FALSE(s->ok());
                EXPECT_EQ(s->error().message, c.error);
            }
        }
    }
}

TEST(Minisign, SignatureFileForm) {
    auto sig = parse_minisign_signature(fixture("package.bin.minisig"));
    ASSERT_TRUE(sig.ok());
    EXPECT_TRUE(sig->prehashed);
    EXPECT_EQ(sig->trusted_comment, "tesvane test package");
    EXPECT_EQ(sig->key_id, test_key().key_id);
    EXPECT_FALSE(parse_minisign_signature(fixture("package.bin.legacy.minisig"))->prehashed);

    std::string const good = fixture("package.bin.minisig");
    std::string const first_line = good.substr(0, good.find('\n') + 1);
    // Searches from the end because "untrusted comment:" on the first line contains the same
    // words; a forward search would cut there and leave almost nothing.
    std::string const no_trusted = good.substr(0, good.rfind("trusted comment:"));
    for (std::string bad : {std::string(), first_line, no_trusted, std::string("untrusted comment: x\nAAAA\n"),
                            good.substr(0, good.size() - 10), "x" + good}) {
        SCOPED_TRACE(bad);
        auto r = parse_minisign_signature(bad);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().message, "update signature: malformed minisign signature");
        // The package text is arbitrary here: a signature that does not parse is reported as
        // malformed, not as a mismatch.
        Status v = verify_minisign(test_key(), bad, "anything");
        ASSERT_FALSE(v.ok());
        EXPECT_EQ(v.error().message, "update signature: malformed minisign signature");
    }
    // A signature for a file that cannot be read is refused, not passed.
    Status missing = verify_minisign_file(test_key(), good, fs::path(TESVANE_FIXTURES) / "minisign" / "no-such-file");
    ASSERT_FALSE(missing.ok());
    EXPECT_EQ(missing.error().message, "update signature: cannot read the package");
}

TEST(Minisign, PublicKeySetting) {
    // The setting is the Base64 form of the key file, whose key line is Base64 itself, so it is
    // decoded twice on the way to the key.
    auto from_setting = decode_minisign_public_key_setting(fixture("test.pub.b64"));
    ASSERT_TRUE(from_setting.ok());
    EXPECT_EQ(from_setting->key, test_key().key);
    EXPECT_EQ(from_setting->key_id, test_key().key_id);
    std::string const file = fixture("test.pub");
    // A minisign public key is 42 bytes (2 for the algorithm, 8 for the key id, 32 for the key),
    // which makes 42 / 3 * 4 = 56 Base64 characters. The bare line must parse without its comment
    // line.
    std::string const key_line = file.substr(file.find('\n') + 1, 56);
    EXPECT_EQ(parse_minisign_public_key(key_line)->key, test_key().key);

    auto not_base64 = decode_minisign_public_key_setting("not base64!");
    ASSERT_FALSE(not_base64.ok());
    EXPECT_EQ(not_base64.error().message, "update key: the setting is not Base64");
    // Dropping four characters from the key line removes 3 bytes and leaves 39 of the 42, so the
    // length no longer fits.
    for (std::string bad : {std::string("aGVsbG8="), std::string("untrusted comment: x\nAAAA\n"), key_line.substr(4)}) {
        SCOPED_TRACE(bad);
        auto r = parse_minisign_public_key(bad);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().message, "update key: malformed minisign public key");
    }

    // The configured deployment key is a well-formed key (its secret half is not in the tests).
    std::string const configured = build_configuration().plugins.at("updater").at("pubkey");
    EXPECT_TRUE(decode_minisign_public_key_setting(configured).ok());
}

}  // namespace
}  // namespace tesvane
