/*
 * Checks gpu_stat_in_dump, which looks up one field of one app in the text of a GPU dump. Each
 * case pairs a small dump with the expected result, 1 for found or -1 for not found, and the digit
 * read. The cases fix which record counts, how far a record reaches and what is read from oddly
 * formed lines. Limits on line and name length have a test of their own.
 */
#include <gtest/gtest.h>

#include <string>

#include "velquor.h"

namespace
{

// The fields start on the record's third line, after the header and the version line; the
// line-limit cases count on this.
std::string record(const std::string &pkg, const std::string &fields)
{
    return "appPackageName = " + pkg + "\ndriverVersionCode = 0\n" + fields + "\n";
}

// value matters only when result is 1.
struct stat_case {
    const char *name;
    std::string dump;
    const char *pkg;
    const char *field;
    int result;
    int value;
};

// GoogleTest finds this by argument type and prints the case's name instead of its raw bytes.
void PrintTo(const stat_case &c, std::ostream *os)
{
    *os << c.name;
}

class GpuStat : public ::testing::TestWithParam<stat_case>
{
};

TEST_P(GpuStat, ReadsTheDigitOfTheRightRecord)
{
    const stat_case &c = GetParam();
    // -7 can't come from a single digit, so any write by a failed lookup shows.
    int value = -7;
    EXPECT_EQ(gpu_stat_in_dump(c.dump.c_str(), c.pkg, c.field, value), c.result);
    EXPECT_EQ(value, c.result == 1 ? c.value : -7) << "a failed lookup leaves the value alone";
}

// The value 5 differs from the expected 1, so a digit taken from a filler line would show.
const std::string filler(int lines)
{
    std::string s;
    for (int i = 0; i < lines; i++)
        s += "filler" + std::to_string(i) + " = 5\n";
    return s;
}

const stat_case cases[] = {
    {"angle_in_use", record("com.a", "angleInUse = 1\ncreatedVulkanSwapchain = 0\n"), "com.a",
     "angleInUse", 1, 1},
    {"swapchain_zero", record("com.a", "angleInUse = 1\ncreatedVulkanSwapchain = 0\n"), "com.a",
     "createdVulkanSwapchain", 1, 0},
    {"prefix_name_first",
     record("com.game.lite", "angleInUse = 1\n") + record("com.game", "angleInUse = 0\n"),
     "com.game", "angleInUse", 1, 0},
    {"prefix_name_last",
     record("com.game", "angleInUse = 0\n") + record("com.game.lite", "angleInUse = 1\n"),
     "com.game", "angleInUse", 1, 0},
    {"only_longer_name", record("com.game.lite", "angleInUse = 1\n"), "com.game", "angleInUse", -1,
     0},
    {"two_records_last_wins",
     record("com.a", "angleInUse = 0\n") + record("com.b", "angleInUse = 0\n") +
         record("com.a", "angleInUse = 1\n"),
     "com.a", "angleInUse", 1, 1},
    {"header_ended_by_cr", "appPackageName = com.a\r\nangleInUse = 1\r\n", "com.a", "angleInUse", 1,
     1},
    {"header_at_end_of_text", "x = 1\nappPackageName = com.a", "com.a", "angleInUse", -1, 0},
    {"field_on_16th_line", record("com.a", filler(13) + "angleInUse = 1\n"), "com.a", "angleInUse",
     1, 1},
    {"field_on_17th_line", record("com.a", filler(14) + "angleInUse = 1\n"), "com.a", "angleInUse",
     -1, 0},
    {"record_ended_by_next_header",
     record("com.a", "gles1InUse = 0\n") + record("com.b", "angleInUse = 1\n"), "com.a",
     "angleInUse", -1, 0},
    {"field_in_own_header_name", record("angleInUse.app", "x = 4\n"), "angleInUse.app",
     "angleInUse", 1, 0},
    {"multi_digit_gives_first", record("com.a", "angleInUse = 12\n"), "com.a", "angleInUse", 1, 1},
    {"negative_skips_sign", record("com.a", "angleInUse = -1\n"), "com.a", "angleInUse", 1, 1},
    {"empty_value", record("com.a", "angleInUse = \ncreatedVulkanSwapchain = 1\n"), "com.a",
     "angleInUse", -1, 0},
    {"no_equals_takes_next_line", record("com.a", "angleInUse 1\nother = 3\n"), "com.a",
     "angleInUse", 1, 3},
    {"no_equals_anywhere_uses_own_line", "appPackageName = com.a\nangleInUse 7\n", "com.a",
     "angleInUse", 1, 7},
    {"substring_of_longer_field", record("com.a", "xangleInUseFlag = 4\n"), "com.a", "angleInUse",
     1, 4},
    {"missing_field", record("com.a", "gles1InUse = 1\n"), "com.a", "angleInUse", -1, 0},
    {"no_record", record("com.b", "angleInUse = 1\n"), "com.a", "angleInUse", -1, 0},
    {"empty_dump", "", "com.a", "angleInUse", -1, 0},
    {"no_final_line_feed", "appPackageName = com.a\nangleInUse = 1", "com.a", "angleInUse", 1, 1},
    {"driver_record_before_apps",
     "driverPackageName = com.gpu\nangleLoadingCount = 9\n\n" + record("com.a", "angleInUse = 0\n"),
     "com.a", "angleInUse", 1, 0},
};

INSTANTIATE_TEST_SUITE_P(Dumps, GpuStat, ::testing::ValuesIn(cases),
                         [](const ::testing::TestParamInfo<stat_case> &p) {
                             // These become test names, so each must be unique and made of
                             // letters, digits and underscores.
                             return std::string(p.param.name);
                         });

TEST(GpuStatLimits, LongLinesAndOverlongNamesAreHandled)
{
    std::string ext(5000, 'f');
    // The 5000-character line counts as one line, leaving angleInUse on the record's fourth.
    std::string dump = record("com.v", "vulkanDeviceExtensions: " + ext + "\nangleInUse = 1\n");
    int value = 0;
    EXPECT_EQ(gpu_stat_in_dump(dump.c_str(), "com.v", "angleInUse", value), 1);
    EXPECT_EQ(value, 1);

    std::string long_name(400, 'n');
    dump = record(long_name, "angleInUse = 1\n");
    // The record matches exactly, yet a name of 400 characters is too long to be looked up.
    EXPECT_EQ(gpu_stat_in_dump(dump.c_str(), long_name.c_str(), "angleInUse", value), -1);

    // A name with a line feed in it must not match on its first part.
    EXPECT_EQ(gpu_stat_in_dump("appPackageName = a\n", "a\nb", "angleInUse", value), -1);
}

}  // namespace
