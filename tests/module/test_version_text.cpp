// The version-text parser of the 3.7 to 3.10 builds, compiled on its own.
#include "module/version_text.h"

#include <gtest/gtest.h>

namespace {

struct VersionTextCase {
    const char *text;
    unsigned long expected;
};

constexpr VersionTextCase kCases[] = {
    {"3.10.4 (main, Jan  1 2024, 00:00:00) [GCC 12.2.0]", 0x030A0400UL},
    {"3.7", 0x03070000UL},
    {"3.7.16", 0x03071000UL},
    {"3.12.1+ (heads/3.12:abc)", 0x030C0100UL},
    {"3.11.0rc1", 0x030B0000UL},     // the release level ends the third group
    {"3.8.", 0x03080000UL},          // a trailing dot opens an empty group
    {"3..7", 0x03000700UL},          // an empty group reads as zero
    {"3.10.4.5.6", 0x030A0405UL},    // four groups at most; the fifth is never read
    {"3.300.1", 0x042C0100UL},       // 300 spills into the major byte: 0x03 + 0x01, then 0x2C
    {"3.4294967297", 0x03010000UL},  // a group is summed in 32 bits and wraps
    {"10.0", 0x0A000000UL},
    {"abc", 0},
    {"x3.7", 0},
    {" 3.7", 0},
    {".", 0},
    {"", 0},
};

TEST(VersionText, ReadsUpToFourDottedGroups) {
    for (const VersionTextCase &c : kCases) {
        EXPECT_EQ(__Pyx_parse_version_text(c.text), c.expected) << "text: \"" << c.text << "\"";
    }
}

TEST(VersionText, MajorAndMinorDecideTheMatch) {
    // The version check compares bits 16-31 only: any micro version matches its build.
    const unsigned long major_minor = 0xFFFF0000UL;
    EXPECT_EQ(__Pyx_parse_version_text("3.10.4") & major_minor, 0x030A0000UL);
    EXPECT_EQ(__Pyx_parse_version_text("3.10.13+") & major_minor, 0x030A0000UL);
    EXPECT_NE(__Pyx_parse_version_text("3.1.0") & major_minor, 0x030A0000UL);
    EXPECT_NE(__Pyx_parse_version_text("abc") & major_minor, 0x03070000UL);
}

// The parser is usable at compile time, so the header's own checks hold in any build.
static_assert(__Pyx_parse_version_text("3.9.18") == 0x03091200UL);

}  // namespace
