/*
 * Checks version strings from both sides: what the parser accepts and refuses, and how two parsed
 * versions rank. The first test reads one full version field by field and then runs through
 * malformed texts, each of which must give an error that quotes the input. The second parses
 * neighbours from an ascending list and compares them, so it depends on the parsing as well.
 */
#include "config/semver.h"

#include <gtest/gtest.h>

#include <vector>

namespace tesvane {
namespace {

TEST(SemVer, ParsesStrictForms) {
    auto v = parse_semver("1.20.3-rc.1+build.5");
    ASSERT_TRUE(v.ok());
    EXPECT_EQ(v->major, 1u);
    EXPECT_EQ(v->minor, 20u);
    EXPECT_EQ(v->patch, 3u);
    EXPECT_EQ(v->pre_release, "rc.1");
    EXPECT_EQ(v->build_metadata, "build.5");
    EXPECT_EQ(v->text(), "1.20.3-rc.1+build.5");
    // This is 2^64 - 1, the largest 64-bit value; one more, in the list below, must be refused and
    // not wrap to 0.
    EXPECT_EQ(parse_semver("18446744073709551615.0.0")->major, 18446744073709551615u);

    for (std::string bad : {"", "1", "1.2", "1.2.3.4", "01.2.3", "1.02.3", "1.2.03", "v1.2.3", " 1.2.3", "1.2.3 ",
                            "1.2.3-", "1.2.3+", "1.2.3-a..b", "1.2.3-01", "1.2.3-a_b", "1.2.-3", "a.b.c",
                            "18446744073709551616.0.0", "1.2.3-rc+"}) {
        SCOPED_TRACE(bad);
        auto r = parse_semver(bad);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.error().message, "invalid version \"" + bad + "\"");
    }
}

TEST(SemVer, PrecedenceInOrder) {
    // Each is lower than the next (the semantic-versioning rules' own example chain and more).
    std::vector<std::string> const chain = {
        "0.1.9", "0.1.13-alpha", "0.1.13-alpha.1", "0.1.13-alpha.beta", "0.1.13-beta", "0.1.13-beta.2",
        "0.1.13-beta.11", "0.1.13-rc.1", "0.1.13", "0.1.14", "0.2.0", "0.10.0", "1.0.0", "10.0.0",
    };
    // Only neighbours are compared, in both directions, so new entries must go in at their sorted
    // place.
    for (size_t i = 0; i + 1 < chain.size(); ++i) {
        SCOPED_TRACE(chain[i] + " < " + chain[i + 1]);
        auto a = parse_semver(chain[i]).value();
        auto b = parse_semver(chain[i + 1]).value();
        EXPECT_EQ(compare_semver(a, b), std::strong_ordering::less);
        EXPECT_EQ(compare_semver(b, a), std::strong_ordering::greater);
    }
    // Build metadata has no part in the ranking.
    EXPECT_EQ(compare_semver(parse_semver("0.1.13+a").value(), parse_semver("0.1.13+b").value()),
              std::strong_ordering::equal);
    // Long numeric identifiers compare as numbers, not text.
    EXPECT_EQ(compare_semver(parse_semver("1.0.0-99999999999999999999").value(),
                             parse_semver("1.0.0-100000000000000000000").value()),
              std::strong_ordering::less);
}

}  // namespace
}  // namespace tesvane
