/*
 * Checks the comma-separated package lists: appending, counting, filling, copying and walking. A
 * list is one bounded text, so much here turns on what happens at LIST_MAX characters, where items
 * are cut. Counting goes by commas while walking skips empty items, so the two can disagree on the
 * same list.
 */
#include <gtest/gtest.h>

#include <string>

#include "velquor.h"

namespace
{

pkg_list make(const std::string &text)
{
    pkg_list l;
    list_clear(l);
    snprintf(l.text, sizeof l.text, "%s", text.c_str());
    return l;
}

// The brackets show where each item begins and ends; a null from list_iter_next ends the walk.
std::string items(const pkg_list &l)
{
    std::string out;
    list_iter it;
    list_iter_start(it, l);
    for (const char *item = list_iter_next(it); item; item = list_iter_next(it))
        out += "[" + std::string(item) + "]";
    return out;
}

struct append_case {
    std::string before;
    std::string item;
    std::string after;
};

TEST(PackageList, AppendSeparatesItemsWithOneCommaAndStaysWithinBound)
{
    const std::string full(LIST_MAX, 'x');
    const std::string one_short(LIST_MAX - 1, 'x');
    const append_case cases[] = {
        {"", "b", "b"},
        {"a", "b", "a,b"},
        {"a,b", "c.d.e", "a,b,c.d.e"},
        {"a", "x,y", "a,x,y"},
        // One short of the bound: the comma goes in, nothing of the item.
        {one_short, "b", one_short + ","},
        // A full list does not change.
        {full, "b", full},
        // An item that does not fit whole is cut at the bound.
        {std::string(LIST_MAX - 5, 'x'), "abcdefgh", std::string(LIST_MAX - 5, 'x') + ",abcd"},
    };
    for (const auto &c : cases) {
        pkg_list l = make(c.before);
        list_append(l, c.item.c_str());
        EXPECT_EQ(std::string(l.text), c.after) << "appending " << c.item;
        EXPECT_LE(strlen(l.text), LIST_MAX);
    }
}

TEST(PackageList, CountIsOneMoreThanCommasAndZeroWhenEmpty)
{
    // Empty items count here: "," holds two, though a walk over it would give none.
    const struct {
        const char *text;
        int count;
    } cases[] = {{"", 0}, {"a", 1}, {"a,b,c", 3}, {"a,,b", 3}, {",", 2}, {"a,", 2}};
    for (const auto &c : cases)
        EXPECT_EQ(list_count(make(c.text)), c.count) << c.text;
}

TEST(PackageList, CutItemAndDanglingCommaStillCount)
{
    pkg_list l = make(std::string(LIST_MAX - 1, 'x'));
    // Only the comma fits, so the count grows to 2 although "b" is lost.
    list_append(l, "b");
    EXPECT_EQ(list_count(l), 2);
}

TEST(PackageList, FillWritesTheWordOncePerItem)
{
    // The old text must be replaced, not appended to.
    pkg_list dst = make("stale");
    list_fill(make("a,b,c"), "angle", dst);
    EXPECT_STREQ(dst.text, "angle,angle,angle");
    list_fill(make("a,,b"), "native", dst);
    EXPECT_STREQ(dst.text, "native,native,native");
    list_fill(make(""), "angle", dst);
    EXPECT_STREQ(dst.text, "");
}

// n items take 2n - 1 characters, 1367 for 684, so this list stays far below the bound and only
// the filled one overflows.
std::string names(int n)
{
    std::string s;
    for (int i = 0; i < n; i++)
        s += i ? ",p" : "p";
    return s;
}

TEST(PackageList, FillOf683ItemsStillCountsEqualButOf684DoesNot)
{
    pkg_list values;
    // 683 words and 682 commas need 4097 characters. The cut at 4095 shortens the last word to
    // "ang" but keeps its comma, so the count holds.
    list_fill(make(names(683)), "angle", values);
    EXPECT_EQ(strlen(values.text), LIST_MAX);
    EXPECT_EQ(std::string(values.text).substr(LIST_MAX - 4), ",ang");
    EXPECT_EQ(list_count(values), 683);

    // The 684th word's comma would be character 4098, past the bound, so the count stays at 683.
    list_fill(make(names(684)), "angle", values);
    EXPECT_EQ(list_count(values), 683);
}

TEST(PackageList, CopyTerminatesAndIterationSkipsEmptyItems)
{
    // The longer old text would show through if the copy were not terminated.
    pkg_list dst = make("something longer than the source");
    list_copy(dst, make("a,,b"));
    EXPECT_STREQ(dst.text, "a,,b");
    EXPECT_EQ(items(dst), "[a][b]");
    EXPECT_EQ(items(make(",a,,")), "[a]");
    EXPECT_EQ(items(make("")), "");
    EXPECT_EQ(items(make("com.x,com.y,com.z")), "[com.x][com.y][com.z]");
}

TEST(PackageList, IterationWalksACopySoTheListCanGrowMeanwhile)
{
    pkg_list l = make("a,b");
    list_iter it;
    list_iter_start(it, l);
    int seen = 0;
    for (const char *item = list_iter_next(it); item; item = list_iter_next(it)) {
        // Walking the live list would meet the appended items too and go on past the two original
        // ones.
        list_append(l, item);
        seen++;
    }
    EXPECT_EQ(seen, 2);
    EXPECT_STREQ(l.text, "a,b,a,b");
}

}  // namespace
