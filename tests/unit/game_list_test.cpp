/*
 * Checks how read_game_list turns a text file into the global game_list and game_count, and which
 * names is_package_name admits. The fixture's read() writes the given bytes to a temporary file,
 * has them parsed and copies the globals out, so a test can compare plain vectors. Messages on
 * stderr are compared as well, since a skipped line is reported by its number. The limits on
 * entries, line length and total characters are each tested at their edge.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <functional>
#include <string>
#include <vector>

#include "velquor.h"

namespace
{

class GameList : public ::testing::Test
{
   protected:
    // mkstemp creates the file and so reserves its name; the descriptor is closed at once because
    // the tests reopen the file by path.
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

    // Each call overwrites the file, so one test can parse many texts. Binary mode and an explicit
    // length let NUL bytes and CRs through unchanged. The entries come from the globals, which the
    // next call fills anew, hence the copy.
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

// GoogleTest allows one stderr capture at a time, so fn must not start another. Failures of checks
// inside fn are printed on stdout and do not mix with the captured text.
std::string captured_stderr_of(const std::function<void()> &fn)
{
    testing::internal::CaptureStderr();
    fn();
    return testing::internal::GetCapturedStderr();
}

TEST(PackageName, OnlyDottedSegmentsOfAsciiLettersDigitsAndUnderscores)
{
    // A name needs at least two segments, each starting with a letter: "com" and "com.1a" fail,
    // "Com.A_1.b2" passes. The byte order mark is a literal of its own because the hex escape
    // would otherwise take in the c of "com" as a further digit.
    const struct {
        const char *name;
        bool valid;
    } cases[] = {
        {"com.example.game", true},
        {"com.a", true},
        {"Com.A_1.b2", true},
        {"a.b", true},
        {"com", false},
        {"", false},
        {".com.a", false},
        {"com.a.", false},
        {"a..b", false},
        {"1abc.x", false},
        {"com._a", false},
        {"com.1a", false},
        {"-p", false},
        {"--user", false},
        {"com.a,com.b", false},
        {"com.a com.b", false},
        {"com.a\t", false},
        {"com.a\r", false},
        {"com.a-b", false},
        {"com.a'b", false},
        {"com.a;id", false},
        {"com.caf\xc3\xa9", false},
        {"\xef\xbb\xbf"
         "com.a",
         false},
        {"com.a#b", false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(is_package_name(c.name), c.valid) << c.name;
}

TEST_F(GameList, BlanksCommentsAndLineEndsAreHandled)
{
    const std::string skipped = " skipped: not a package name\n";
    // Blanks, tabs and CRs around a name are dropped, and a last line needs no line feed. A name
    // listed twice yields two entries. The message about an empty list appears when no entry is
    // left, as with a file holding just the byte order mark.
    const struct {
        std::string contents;
        names expected;
        std::string err;
    } cases[] = {
        {"  com.example.game\r\n", {"com.example.game"}, ""},
        {"com.a\n\n   \n\t\ncom.b\n", {"com.a", "com.b"}, ""},
        {"# comment\n\t# indented\n  #x\ncom.a\n", {"com.a"}, ""},
        {"com.a\t \n", {"com.a"}, ""},
        {"com.a  \r\n\tcom.b\t\r\n", {"com.a", "com.b"}, ""},
        {"com.a\ncom.a\n", {"com.a", "com.a"}, ""},
        {"com.a\ncom.last", {"com.a", "com.last"}, ""},
        {"com.a\r\r\n", {"com.a"}, ""},
        {"\xef\xbb\xbf"
         "com.a\n",
         {"com.a"},
         ""},
        {"\xef\xbb\xbf# comment\ncom.a\n", {"com.a"}, ""},
        {"\xef\xbb\xbf", {}, "gamelist.txt kosong / tidak ditemukan.\n"},
        // Only a whole byte order mark, and only at the start, is dropped.
        {"\xef\xbb"
         "com.a\ncom.b\n",
         {"com.b"},
         "[!] gamelist.txt line 1" + skipped},
        {"com.a\n\xef\xbb\xbf"
         "com.b\n",
         {"com.a"},
         "[!] gamelist.txt line 2" + skipped},
    };
    for (const auto &c : cases) {
        std::string err =
            captured_stderr_of([&] { EXPECT_EQ(read(c.contents), c.expected) << c.contents; });
        EXPECT_EQ(err, c.err) << c.contents;
    }
}

TEST_F(GameList, EntriesThatAreNotPackageNamesAreSkippedAndNamedByLine)
{
    std::string err = captured_stderr_of([&] {
        EXPECT_EQ(read("# games\ncom.a # remark\n-p\ncom.ok\n\na..b\ncom.a,com.b\n"
                       "com.a\rx\ncom.last\n"),
                  (names{"com.ok", "com.last"}));
    });
    EXPECT_EQ(err,
              "[!] gamelist.txt line 2 skipped: not a package name\n"
              "[!] gamelist.txt line 3 skipped: not a package name\n"
              "[!] gamelist.txt line 6 skipped: not a package name\n"
              "[!] gamelist.txt line 7 skipped: not a package name\n"
              "[!] gamelist.txt line 8 skipped: not a package name\n");

    // With each line skipped, the message about the empty list follows the ones about the lines.
    err = captured_stderr_of([&] { EXPECT_TRUE(read("1abc.x\ncom\n").empty()); });
    EXPECT_EQ(err,
              "[!] gamelist.txt line 1 skipped: not a package name\n"
              "[!] gamelist.txt line 2 skipped: not a package name\n"
              "gamelist.txt kosong / tidak ditemukan.\n");
}

TEST_F(GameList, LongLinesAreJudgedOnTheirFirst159AndTheRestIsDropped)
{
    // 4 + 155 = 159 characters, the longest name an entry holds.
    std::string name159 = "com." + std::string(155, 'a');
    EXPECT_EQ(read(name159 + "\ncom.b\n"), (names{name159, "com.b"}));
    // A name longer than an entry is cut, as before, and still used.
    EXPECT_EQ(read(name159 + "tail.more\ncom.b\n"), (names{name159, "com.b"}));
    // The rest of an overlong comment never becomes a line of its own.
    std::string comment = "#" + std::string(158, '=') + "com.evil.app\ncom.b\n";
    // The # and 158 equals signs fill the first 159 characters exactly, so "com.evil.app" would
    // pass for a valid name if the rest were read as a new line.
    EXPECT_EQ(read(comment), (names{"com.b"}));
    // Nor does the rest of an overlong skipped line, and the line count holds.
    std::string err = captured_stderr_of([&] {
        EXPECT_EQ(read(std::string(170, '-') + "com.evil.app\ncom.b\nbad name\n"),
                  (names{"com.b"}));
    });
    EXPECT_EQ(err,
              "[!] gamelist.txt line 1 skipped: not a package name\n"
              "[!] gamelist.txt line 3 skipped: not a package name\n");
}

TEST_F(GameList, OnlyTheFirst64EntriesAreKeptAndSkippedOnesDoNotCount)
{
    std::string contents = "# header\n";
    for (int i = 0; i < 70; i++)
        contents += "com.game" + std::to_string(i) + "\nnot-a-name\n";
    names got;
    std::string err = captured_stderr_of([&] { got = read(contents); });
    ASSERT_EQ(got.size(), 64u);
    EXPECT_EQ(got.front(), "com.game0");
    EXPECT_EQ(got.back(), "com.game63");
    // Reading stops on the line after the 64th entry.
    EXPECT_EQ(err.find("line 129 skipped"), std::string::npos);
    EXPECT_NE(err.find("line 127 skipped"), std::string::npos);
}

// A package name of exactly len characters, told apart by i.
std::string name_of_length(int i, size_t len)
{
    // len must exceed this prefix, 8 characters for "com.g25.", or the unsigned subtraction below
    // wraps around.
    std::string name = "com.g" + std::to_string(i) + ".";
    return name + std::string(len - name.size(), 'x');
}

names joined(names a, const names &b)
{
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

TEST_F(GameList, NamesThatWouldTakeTheListsPast4095CharactersAreSkipped)
{
    // 25 names of 159 characters and the 24 commas between them: 3999.
    names long25;
    for (int i = 0; i < 25; i++)
        long25.push_back(name_of_length(i, 159));
    // 24 of them and 39 short names: 63 entries, 3995 characters.
    names sixty_three(long25.begin(), long25.end() - 1);
    // 24 * 159 + 39 * 3 = 3933 characters, and 62 commas make 3995.
    sixty_three.insert(sixty_three.end(), 39, "a.b");
    auto full = [](int line) {
        return "[!] gamelist.txt line " + std::to_string(line) +
               " skipped: the lists are full (4095 characters)\n";
    };
    // From 3999, a comma and 95 characters give exactly 4095, while 96 give one too many. After a
    // name that did not fit, "com.b" still goes in and brings the text to 4005, so 91 more and a
    // comma would make 4097. In the last case "c.d" becomes the 64th entry and "e.f" is left
    // unread, without a message.
    const struct {
        const char *name;
        names lines;
        names expected;
        std::string err;
    } cases[] = {
        {"fills the lists exactly", joined(long25, {name_of_length(25, 95)}),
         joined(long25, {name_of_length(25, 95)}), ""},
        {"one character over", joined(long25, {name_of_length(25, 96), "# end"}), long25, full(26)},
        {"a short name after a long one that did not fit",
         joined(long25, {name_of_length(25, 159), "com.b", name_of_length(26, 91)}),
         joined(long25, {"com.b"}), full(26) + full(28)},
        {"a skipped name does not count toward the 64",
         joined(sixty_three, {name_of_length(63, 159), "c.d", "e.f"}), joined(sixty_three, {"c.d"}),
         full(64)},
    };
    for (const auto &c : cases) {
        std::string contents;
        for (const auto &line : c.lines)
            contents += line + "\n";
        std::string err =
            captured_stderr_of([&] { EXPECT_EQ(read(contents), c.expected) << c.name; });
        EXPECT_EQ(err, c.err) << c.name;
    }
}

TEST_F(GameList, NulBytesCutTheLineTheyAreIn)
{
    // 17 counts the NUL and both line feeds. "junk" is dropped with its line and does not become
    // an entry.
    EXPECT_EQ(read(std::string("com.a\0junk\ncom.b\n", 17)), (names{"com.a", "com.b"}));
}

TEST_F(GameList, EmptyOrCommentOnlyFileYieldsNoEntryAndSaysSo)
{
    for (const char *contents : {"", "# only\n\n  \n"}) {
        std::string err = captured_stderr_of([&] { EXPECT_TRUE(read(contents).empty()); });
        EXPECT_EQ(err, "gamelist.txt kosong / tidak ditemukan.\n");
    }
}

TEST_F(GameList, MissingFileIsReportedWithItsPath)
{
    // TearDown unlinks the same path again and ignores the failure.
    unlink(path_.c_str());
    std::string err = captured_stderr_of([&] { EXPECT_EQ(read_game_list(path_.c_str()), -1); });
    EXPECT_EQ(err, "Gagal buka " + path_ + "\n");
    EXPECT_EQ(game_count, 0);
}

TEST_F(GameList, OnlyARegularFileIsRead)
{
    const std::string refused =
        "[!] gamelist.txt must be a regular file (not a link, folder, "
        "pipe or device)\n";
    std::string link = path_ + ".link";
    std::string fifo = path_ + ".fifo";
    std::string dangling = path_ + ".dangling";
    ASSERT_EQ(symlink(path_.c_str(), link.c_str()), 0);
    // Nobody opens the pipe for writing, so a plain blocking open for reading would hang the test
    // here.
    ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
    ASSERT_EQ(symlink("/nonexistent/vqr", dangling.c_str()), 0);
    // The link's target holds a valid entry, so the link is refused for what it is and not for an
    // empty list.
    FILE *fp = fopen(path_.c_str(), "w");
    ASSERT_NE(fp, nullptr);
    fputs("com.a\n", fp);
    fclose(fp);
    for (const std::string &path :
         {link, fifo, dangling, std::string("/tmp"), std::string("/dev/null")}) {
        std::string err =
            captured_stderr_of([&] { EXPECT_EQ(read_game_list(path.c_str()), -1) << path; });
        EXPECT_EQ(err, "Gagal buka " + path + "\n" + refused);
        // A refused file leaves no entries behind in the count.
        EXPECT_EQ(game_count, 0);
    }
    // TearDown removes only path_, so the extra names have to go here.
    unlink(link.c_str());
    unlink(fifo.c_str());
    unlink(dangling.c_str());
}

}  // namespace
