#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "velquor.h"

namespace
{

class GameList : public ::testing::Test
{
   protected:
    void SetUp() override
    {
        char tmpl[] = "/tmp/vqr_gamelist_XXXXXX";
        int fd = mkstemp(tmpl);
        ASSERT_GE(fd, 0);
        close(fd);
        path_ = tmpl;
    }
    void TearDown() override
    {
        unlink(path_.c_str());
    }

    std::vector<std::string> read(const std::string &contents)
    {
        FILE *fp = fopen(path_.c_str(), "wb");
        fwrite(contents.data(), 1, contents.size(), fp);
        fclose(fp);
        int n = read_game_list(path_.c_str());
        EXPECT_EQ(n, game_count);
        std::vector<std::string> out;
        for (int i = 0; i < game_count; i++)
            out.emplace_back(game_list[i]);
        return out;
    }

    std::string path_;
};

using names = std::vector<std::string>;

TEST_F(GameList, BlanksCommentsAndLineEndsAreHandled)
{
    const struct {
        std::string contents;
        names expected;
    } cases[] = {
        {"  com.example.game\r\n", {"com.example.game"}},
        {"com.a\n\n   \n\t\ncom.b\n", {"com.a", "com.b"}},
        {"# comment\n\t# indented\n  #x\ncom.a\n", {"com.a"}},
        {"com.a # remark\n", {"com.a # remark"}},
        {"com.a\t \n", {"com.a\t "}},
        {"com.a,com.b\n", {"com.a,com.b"}},
        {"com.a\ncom.a\n", {"com.a", "com.a"}},
        {"com.a\ncom.last", {"com.a", "com.last"}},
        {"com.a\r\r\n", {"com.a"}},
        {"com.a\rx\n", {"com.a\rx"}},
    };
    for (const auto &c : cases)
        EXPECT_EQ(read(c.contents), c.expected) << c.contents;
}

TEST_F(GameList, LongLinesComeBackInPiecesOf159)
{
    std::string exact(159, 'a');
    EXPECT_EQ(read(exact + "\ncom.b\n"), (names{exact, "com.b"}));

    std::string line200 = std::string(159, 'b') + std::string(41, 'c');
    EXPECT_EQ(read(line200 + "\n"), (names{std::string(159, 'b'), std::string(41, 'c')}));
}

TEST_F(GameList, OnlyTheFirst64EntriesAreKept)
{
    std::string contents = "# header\n";
    for (int i = 0; i < 70; i++)
        contents += "com.game" + std::to_string(i) + "\n";
    names got = read(contents);
    ASSERT_EQ(got.size(), 64u);
    EXPECT_EQ(got.front(), "com.game0");
    EXPECT_EQ(got.back(), "com.game63");
}

TEST_F(GameList, NulBytesCutTheLineTheyAreIn)
{
    EXPECT_EQ(read(std::string("com.a\0junk\ncom.b\n", 17)), (names{"com.a", "com.b"}));
}

TEST_F(GameList, EmptyOrCommentOnlyFileYieldsNoEntryAndSaysSo)
{
    for (const char *contents : {"", "# only\n\n  \n"}) {
        testing::internal::CaptureStderr();
        EXPECT_TRUE(read(contents).empty());
        EXPECT_EQ(testing::internal::GetCapturedStderr(),
                  "gamelist.txt kosong / tidak ditemukan.\n");
    }
}

TEST_F(GameList, MissingFileIsReportedWithItsPath)
{
    unlink(path_.c_str());
    testing::internal::CaptureStderr();
    EXPECT_EQ(read_game_list(path_.c_str()), -1);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "Gagal buka " + path_ + "\n");
    EXPECT_EQ(game_count, 0);
}

TEST_F(GameList, DirectoryReadsAsAnEmptyList)
{
    testing::internal::CaptureStderr();
    EXPECT_EQ(read_game_list("/tmp"), 0);
    EXPECT_EQ(testing::internal::GetCapturedStderr(), "gamelist.txt kosong / tidak ditemukan.\n");
}

}  // namespace
