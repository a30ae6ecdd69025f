// Reads a version number out of an interpreter version text such as "3.10.4 (main, ...)":
// up to four dot-separated decimal groups into bits 24-31, 16-23, 8-15 and 0-7.
// Needs no interpreter, so it can be checked at compile time and by a unit test.
#pragma once

constexpr unsigned long __Pyx_parse_version_text(const char *rt_text) {
    unsigned long version = 0;
    unsigned long factor = 0x01000000UL;
    int i = 0;
    while (factor) {
        unsigned int digit = 0;
        while (rt_text[i] >= '0' && rt_text[i] <= '9') {
            digit = digit * 10 + (unsigned int)(rt_text[i] - '0');
            ++i;
        }
        // No group is limited to 255: a larger one spills into the byte above.
        version += factor * digit;
        if (rt_text[i] != '.') break;
        factor >>= 8;
        ++i;
    }
    return version;
}

static_assert(__Pyx_parse_version_text("3.10.4 (main)") == 0x030A0400UL, "three groups");
static_assert(__Pyx_parse_version_text("3.7") == 0x03070000UL, "two groups");
static_assert(__Pyx_parse_version_text("x3.7") == 0, "no leading digit reads as 0");
