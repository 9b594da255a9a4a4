// The engine client's output rules: the cap shared by both streams and the texts that decide a finished run.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "varlo_client/output.hpp"
#include "varlo_client/text.hpp"

namespace varlo {
namespace {

// The three-byte UTF-8 form of U+FFFD, which an invalid byte becomes.
const std::string kFffd = "\xEF\xBF\xBD";

TEST(FirstChars, CountsCharactersNotBytes) {
    std::string two_byte;
    for (int i = 0; i < 250; ++i) two_byte += "\xC3\xA9";
    // 250 two-byte characters cut to 200 characters gives 400 bytes. A text shorter than the count
    // comes back whole.
    EXPECT_EQ(first_chars(two_byte, 200).size(), 400u);
    EXPECT_EQ(first_chars("short", 200), "short");
    // A four-byte character counts as one, so two characters of this text are 5 bytes.
    EXPECT_EQ(first_chars("\xF0\x9F\x98\x80" "abc", 2), "\xF0\x9F\x98\x80" "a");
}

// kOutputCap-1 bytes plus 1 byte reaches exactly the cap and is still accepted. The next byte sets
// exceeded and is not stored, so the size stays at the cap.
TEST(AcceptChunk, CapIsInclusiveAndOneFlagServesBothStreams) {
    SidecarOutput output;
    accept_chunk(output, OutputStream::standard_output, std::string(kOutputCap - 1, 'a'));
    accept_chunk(output, OutputStream::standard_output, "b");
    EXPECT_FALSE(output.exceeded);
    EXPECT_EQ(output.stdout_text.size(), kOutputCap);

    accept_chunk(output, OutputStream::standard_output, "c");
    EXPECT_TRUE(output.exceeded);
    EXPECT_EQ(output.stdout_text.size(), kOutputCap);
    // Once set, the other stream is refused as well.
    accept_chunk(output, OutputStream::standard_error, "warning\n");
    EXPECT_EQ(output.stderr_text, "");
}

// An invalid byte is counted after replacement, as 3 bytes. At cap-2, that makes cap+1 and exceeds
// the cap. At cap-3, it lands exactly on the cap and fits, ending in the replacement bytes.
TEST(AcceptChunk, ReplacementCharactersCountThreeBytesTowardsTheCap) {
    SidecarOutput output;
    accept_chunk(output, OutputStream::standard_output, std::string(kOutputCap - 2, 'a'));
    accept_chunk(output, OutputStream::standard_output, "\xFF");
    EXPECT_TRUE(output.exceeded);

    SidecarOutput fits;
    accept_chunk(fits, OutputStream::standard_output, std::string(kOutputCap - 3, 'a'));
    accept_chunk(fits, OutputStream::standard_output, "\xFF");
    EXPECT_FALSE(fits.exceeded);
    EXPECT_EQ(fits.stdout_text.substr(kOutputCap - 3), kFffd);
}

// A single stderr chunk of cap+1 bytes is not kept even in part: stderr stays empty, and the
// shared flag then refuses stdout too.
TEST(AcceptChunk, StandardErrorPastTheCapRefusesLaterOutput) {
    SidecarOutput output;
    accept_chunk(output, OutputStream::standard_error, std::string(kOutputCap + 1, 'e'));
    accept_chunk(output, OutputStream::standard_output, "{}\n");
    EXPECT_TRUE(output.exceeded);
    EXPECT_EQ(output.stdout_text, "");
    EXPECT_EQ(output.stderr_text, "");
}

// The first four fields follow SidecarOutput's order, since a SidecarOutput is brace-built from
// them below.
struct DecideCase {
    const char* name;
    std::string stdout_text;
    std::string stderr_text;
    std::optional<std::int32_t> exit_code;
    bool exceeded;
    bool ok;
    std::string text;
};

// The cap is checked first, even on exit 0. Next, exit 0 returns stdout and ignores stderr. A
// nonzero code gives its number with stderr trimmed and cut to 200 characters. No code at all
// gives the termination text.
TEST(DecideFinishedRun, CapThenExitCodeThenNone) {
    std::string accents;
    for (int i = 0; i < 250; ++i) accents += "\xC3\xA9";
    const std::vector<DecideCase> cases = {
        {"success ignores stderr", "{\"a\":1}\n", "warning: slow\n", 0, false, true, "{\"a\":1}\n"},
        {"empty success", "", "", 0, false, true, ""},
        {"exit code with framed message", "", "\n\n  index is locked  \n\n", 2, false, false,
         "varlo exited 2 (stderr: index is locked)"},
        {"excerpt is 200 characters", "", accents, 1, false, false,
         "varlo exited 1 (stderr: " + accents.substr(0, 400) + ")"},
        {"blank stderr", "", " \n", 3, false, false, "varlo exited 3 (stderr: )"},
        {"no exit code", "partial", "killed\n", std::nullopt, false, false,
         "varlo terminated without exit code (stderr: killed)"},
        {"cap before exit code", "", "", 2, true, false, "varlo output exceeded 10 MB limit"},
        {"cap even on success", "{}", "", 0, true, false, "varlo output exceeded 10 MB limit"},
    };
    for (const auto& c : cases) {
        SidecarOutput output{c.stdout_text, c.stderr_text, c.exit_code, c.exceeded};
        auto result = decide_finished_run(std::move(output));
        ASSERT_EQ(result.has_value(), c.ok) << c.name;
        EXPECT_EQ(c.ok ? *result : result.error(), c.text) << c.name;
    }
}

}  // namespace
}  // namespace varlo
