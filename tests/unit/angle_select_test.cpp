// The ANGLE pair is written only when its two lists line up. With package
// names as the game list now admits them the lists always do; the guard is
// driven here with lists whose items are cut from names holding commas.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "velquor.h"

namespace
{

class AngleSelect : public ::testing::Test
{
   protected:
    void SetUp() override
    {
        char tmpl[] = "/tmp/vqr_angle_XXXXXX";
        ASSERT_NE(mkdtemp(tmpl), nullptr);
        dir_ = tmpl;
        // Stand-ins that log their arguments, one command a line, and print
        // nothing: every lookup after a force-stop finds no figure.
        for (const char *tool : {"settings", "am", "dumpsys"}) {
            std::string path = dir_ + "/" + tool;
            std::ofstream(path) << "#!/bin/sh\necho \"" << tool << " $*\" >>" << dir_ << "/calls\n";
            chmod(path.c_str(), 0755);
        }
        const char *path = getenv("PATH");
        saved_path_ = path ? path : "/usr/bin:/bin";
        setenv("PATH", (dir_ + ":" + saved_path_).c_str(), 1);
        memset(&lists_, 0, sizeof lists_);
    }
    void TearDown() override
    {
        setenv("PATH", saved_path_.c_str(), 1);
        std::string rm = "rm -rf " + dir_;
        EXPECT_EQ(system(rm.c_str()), 0);
    }

    std::vector<std::string> calls()
    {
        std::ifstream in(dir_ + "/calls");
        std::vector<std::string> out;
        for (std::string line; std::getline(in, line);)
            out.push_back(line);
        return out;
    }

    static void add(pkg_list &list, int items)
    {
        for (int i = 0; i < items; i++)
            list_append(list, "a");
    }

    void candidates(int on_angle, int gles)
    {
        add(lists_.angle_in_use_apps, on_angle);
        add(lists_.gl_apps, gles);
        list_copy(lists_.angle_apps, lists_.angle_in_use_apps);
        if (on_angle)
            list_append(lists_.angle_pkgs, lists_.angle_in_use_apps.text);
        if (gles)
            list_append(lists_.angle_pkgs, lists_.gl_apps.text);
    }

    std::string dir_;
    std::string saved_path_;
    run_lists lists_;
};

const char MISMATCH[] =
    "[!] ANGLE pkgs/values count mismatch (%d vs %d) -- BATAL apply, fallback semua ke native\n";

std::string mismatch(int p, int v)
{
    char buf[160];
    snprintf(buf, sizeof buf, MISMATCH, p, v);
    return buf;
}

TEST_F(AngleSelect, ValuesListOf683ItemsStillLinesUp)
{
    candidates(683, 0);
    testing::internal::CaptureStderr();
    EXPECT_EQ(select_angle(lists_), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "");
    std::vector<std::string> got = calls();
    ASSERT_EQ(got.size(), 2u);
    EXPECT_EQ(got[0], "settings put global angle_gl_driver_selection_pkgs " +
                          std::string(lists_.angle_pkgs.text));
    std::string values = got[1].substr(got[1].rfind(' ') + 1);
    EXPECT_EQ(values.size(), LIST_MAX);
    EXPECT_EQ(values.substr(values.size() - 4), ",ang");
    EXPECT_EQ(list_count(lists_.angle_apps), 683);
}

TEST_F(AngleSelect, PairThatWouldNotLineUpIsNeverWrittenAndAllFallBackToNative)
{
    candidates(684, 0);
    testing::internal::CaptureStderr();
    EXPECT_EQ(select_angle(lists_), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), mismatch(684, 683));
    EXPECT_TRUE(calls().empty());
    EXPECT_TRUE(list_empty(lists_.angle_apps));
    EXPECT_EQ(list_count(lists_.native_apps), 684);
}

TEST_F(AngleSelect, SecondWriteThatWouldNotLineUpTakesTheFirstBack)
{
    // "native" is longer than "angle": 671 + 11 candidates fit as angle words,
    // but with the 11 GLES games set back to native the values overflow.
    candidates(671, 11);
    testing::internal::CaptureStderr();
    EXPECT_EQ(select_angle(lists_), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), mismatch(682, 681));
    std::vector<std::string> got = calls();
    ASSERT_EQ(got.size(), 2u + 2u * 11u + 2u);
    EXPECT_EQ(got[2], "am force-stop a");
    EXPECT_EQ(got[3], "dumpsys gpu");
    EXPECT_EQ(got[got.size() - 2], "settings delete global angle_gl_driver_selection_pkgs");
    EXPECT_EQ(got.back(), "settings delete global angle_gl_driver_selection_values");
    EXPECT_TRUE(list_empty(lists_.angle_apps));
    EXPECT_EQ(list_count(lists_.native_apps), 682);
}

}  // namespace
