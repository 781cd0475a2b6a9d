/*
 * Checks the two helpers that clean up probed text: parse_version reads a leading number,
 * store_prop fills a fixed-size field.
 */
#include <gtest/gtest.h>

#include <climits>
#include <string>

#include "velquor.h"

namespace
{

TEST(Probe, VersionIsTheLeadingDecimalNumber)
{
    // Text without a leading number gives 0, and a number too large for int gives INT_MAX.
    const struct {
        const char *text;
        int version;
    } cases[] = {
        {"13\n", 13}, {"8\n", 8}, {"  14\n", 14}, {"\n", 0},
        {"", 0},      {"x12", 0}, {"12x", 12},    {"99999999999999999999\n", INT_MAX},
    };
    for (const auto &c : cases)
        EXPECT_EQ(parse_version(c.text), c.version) << c.text;
}

TEST(Probe, PropertyValueIsTrimmedAndCutAt127)
{
    const std::string long_value(200, 'v');
    // In the last case the CR is the 127th character, so it must go even though the line feed lies
    // past the cut.
    const struct {
        std::string text;
        std::string stored;
    } cases[] = {
        {"mali\n", "mali"},
        {"\n", ""},
        {"", ""},
        {"adreno\r\n", "adreno"},
        {"a\rb\n", "a\rb"},
        {"angle \n", "angle "},
        {long_value + "\n", std::string(127, 'v')},
        {std::string(126, 'w') + "\r\n", std::string(126, 'w')},
    };
    for (const auto &c : cases) {
        char field[PROP_SIZE];
        // Filling with z exposes a missing terminator.
        memset(field, 'z', sizeof field);
        store_prop(field, sizeof field, c.text.c_str());
        EXPECT_EQ(std::string(field), c.stored);
    }
}

}  // namespace
