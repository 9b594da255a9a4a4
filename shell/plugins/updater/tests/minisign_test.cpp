// Signature checks: both signature forms, each way a signature can be wrong, malformed files, and signatures
// made by the minisign tool itself.
#include <gtest/gtest.h>

#include <cstdlib>

#include "base/base64.hpp"
#include "signing.hpp"
#include "shell/plugins/updater/minisign.hpp"

namespace shell::plugins::updater {
namespace {

using namespace testing;

// Replaces line `index` (0-based) of a signature file.
std::string with_line(const std::string& file, std::size_t index, const std::string& line) {
    // Splits at each '\n', replaces one line and joins every line back with a trailing '\n', so a
    // file with LF endings keeps its shape.
    std::vector<std::string> lines;
    std::size_t start = 0;
    while (start < file.size()) {
        std::size_t nl = file.find('\n', start);
        lines.push_back(file.substr(start, nl - start));
        start = nl + 1;
    }
    lines[index] = line;
    std::string out;
    for (auto& l : lines) out += l + "\n";
    return out;
}

TEST(Minisign, VerifiesBothFormsAndRefusesEveryKindOfMismatch) {
    // Three key pairs: `other` has its own id, while `same_id` takes key's id onto a different
    // secret key, so its signature passes the id check and fails only on the signature itself.
    KeyPair key = make_key_pair();
    KeyPair other = make_key_pair();
    KeyPair same_id = make_key_pair();
    same_id.key_id = key.key_id;
    const std::string data = "package bytes \x01\x02";
    auto pub = parse_public_key(public_key_file(key));
    ASSERT_TRUE(pub) << pub.error();

    struct Case {
        const char* name;
        std::string signature;
        std::string data;
        const char* error;   // nullptr: verifies
    } cases[] = {
        {"prehashed", sign(data, key, true), data, nullptr},
        {"legacy", sign(data, key, false), data, nullptr},
        {"prehashed, tampered", sign(data, key, true), data + "x", "does not verify"},
        {"legacy, tampered", sign(data, key, false), "Package bytes \x01\x02", "does not verify"},
        {"other key id", sign(data, other, true), data, "signed with key"},
        {"same id, other key", sign(data, same_id, true), data, "signature does not verify"},
        {"trusted comment changed", with_line(sign(data, key, true), 2, "trusted comment: timestamp:0"), data,
         "trusted comment does not verify"},
        {"empty file signed", sign("", key, true), "", nullptr},
    };
    // Every signature here parses; all of the expected failures come from verify_data.
    for (auto& c : cases) {
        SCOPED_TRACE(c.name);
        auto sig = parse_signature(c.signature);
        ASSERT_TRUE(sig) << sig.error();
        auto ok = verify_data(c.data, *sig, *pub);
        if (!c.error) {
            EXPECT_TRUE(ok) << ok.error();
        } else {
            ASSERT_FALSE(ok);
            EXPECT_NE(ok.error().find(c.error), std::string::npos) << ok.error();
        }
    }
}

TEST(Minisign, RefusesMalformedKeysAndSignatures) {
    KeyPair key = make_key_pair();
    // sign without a form flag makes the default form, which is enough for the parser checks.
    std::string good = sign("x", key);
    const std::string bad_signatures[] = {
        "",
        "untrusted comment: x\n",
        with_line(good, 0, "comment: x"),
        with_line(good, 1, "AAAA"),
        with_line(good, 1, "not base64!"),
        with_line(good, 2, "comment: x"),
        with_line(good, 3, "AAAA"),
        with_line(good, 1, base::base64_encode(std::string("Xx") + std::string(72, '\0'))),   // unknown algorithm
    };
    for (auto& s : bad_signatures) {
        SCOPED_TRACE(s);
        EXPECT_FALSE(parse_signature(s));
    }
    // Broken keys: empty text, a key without its comment line, a body that is too short, and a
    // body with an unknown tag.
    const std::string bad_keys[] = {
        "",
        "RWQAAAA\n",
        "untrusted comment: k\nAAAA\n",
        "untrusted comment: k\n" + base::base64_encode(std::string("Xd") + std::string(40, '\0')) + "\n",
    };
    for (auto& k : bad_keys) {
        SCOPED_TRACE(k);
        EXPECT_FALSE(parse_public_key(k));
    }
    // The settings form of the key is checked separately from the file form.
    EXPECT_FALSE(parse_public_key_setting("%%%"));
    EXPECT_TRUE(parse_public_key_setting(public_key_setting(key)));
    // Windows line ends are tolerated.
    std::string crlf;
    // Every '\n' becomes "\r\n".
    for (char c : good) crlf += c == '\n' ? std::string("\r\n") : std::string(1, c);
    EXPECT_TRUE(parse_signature(crlf));
}

TEST(Minisign, ReadsTheContextsTestKeyAndShowsItsId) {
    // VARLO_TEST_UPDATE_PUBKEY names a key file among the fixtures; an empty read skips the test
    // rather than failing it.
    std::string file = read_file(VARLO_TEST_UPDATE_PUBKEY);
    if (file.empty()) GTEST_SKIP() << "no test update key among the tests' fixtures";
    auto key = parse_public_key(file);
    ASSERT_TRUE(key) << key.error();
    // The id as key_id_text prints it must appear in the key file's own text, which ties the
    // printed form to the tool's.
    EXPECT_NE(file.find(key_id_text(key->key_id)), std::string::npos);
}

// The tool's own signatures: catches a misreading of the format that the test signer above would share.
TEST(Minisign, VerifiesSignaturesMadeByTheMinisignTool) {
    // VARLO_MINISIGN holds the path of the minisign tool; an empty path skips the test.
    std::string tool = VARLO_MINISIGN;
    if (tool.empty()) GTEST_SKIP() << "minisign is not installed";
    Scratch scratch;
    auto dir = scratch.root();
    // Makes a key pair in the scratch folder with all output discarded; only the exit status is
    // checked.
    std::string gen = tool + " -G -W -q -p " + (dir / "k.pub").string() + " -s " + (dir / "k.key").string() + " >/dev/null 2>&1";
    ASSERT_EQ(std::system(gen.c_str()), 0);
    write_file(dir / "pkg", "the package\n");
    auto key = parse_public_key(read_file(dir / "k.pub"));
    ASSERT_TRUE(key) << key.error();
    // An empty flag makes the tool's default prehashed signature and "-l" the legacy one, which
    // the prehashed check below asserts.
    for (std::string flags : {"", "-l"}) {
        SCOPED_TRACE(flags);
        std::string cmd = tool + " -S -s " + (dir / "k.key").string() + " -m " + (dir / "pkg").string() + " -x " +
                          (dir / "pkg.minisig").string() + " -t 'made by the tool' " + flags + " </dev/null >/dev/null 2>&1";
        ASSERT_EQ(std::system(cmd.c_str()), 0);
        auto sig = parse_signature(read_file(dir / "pkg.minisig"));
        ASSERT_TRUE(sig) << sig.error();
        EXPECT_EQ(sig->prehashed, flags.empty());
        EXPECT_EQ(sig->trusted_comment, "made by the tool");
        EXPECT_TRUE(verify_file(dir / "pkg", *sig, *key));
        // A one-byte change to the file must fail with the same signature and key.
        write_file(dir / "pkg2", "the package!\n");
        EXPECT_FALSE(verify_file(dir / "pkg2", *sig, *key));
    }
}

}  // namespace
}  // namespace shell::plugins::updater
