/*
 * Checks the shell helpers by running real commands. Quoted text is passed through printf and must
 * come back unchanged, captured output must stop at a whole line below its bound, and run_quiet
 * must report whether a command succeeded.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <string>

#include "velquor.h"

namespace
{

// capture_output hands over memory that the caller frees; free accepts a null.
std::string capture(const std::string &cmd)
{
    char *out = capture_output(cmd.c_str());
    EXPECT_NE(out, nullptr);
    std::string text = out ? out : "";
    free(out);
    return text;
}

std::string quote(const std::string &text)
{
    char out[QUOTED_NAME_SIZE];
    EXPECT_TRUE(shell_quote(text.c_str(), out, sizeof out));
    return out;
}

TEST(ShellQuote, HostileTextReachesTheCommandAsOneUnchangedArgument)
{
    const char *cases[] = {
        "com.example.game",
        "it's",
        "a b",
        "a;touch /tmp/vqr_pwned",
        "$(touch /tmp/vqr_pwned)",
        "`touch /tmp/vqr_pwned`",
        "'';'\\",
        "-rf",
        "tab\there",
        "\"dq\"",
        "a*",
        "",
        "\\'",
    };
    for (const char *text : cases) {
        // The brackets make an empty argument or lost blanks visible.
        std::string out = capture("printf '[%s]' " + quote(text));
        EXPECT_EQ(out, "[" + std::string(text) + "]") << text;
    }
    // The file would exist if one of the touch commands above had run.
    EXPECT_NE(access("/tmp/vqr_pwned", F_OK), 0);
}

TEST(ShellQuote, WorstCaseListFitsItsBufferAndNothingSmaller)
{
    // A single quote is the character that grows most when quoted, so a full list of them needs
    // the whole buffer, terminator included.
    std::string quotes(LIST_MAX, '\'');
    static char out[QUOTED_LIST_SIZE];
    EXPECT_TRUE(shell_quote(quotes.c_str(), out, sizeof out));
    EXPECT_EQ(strlen(out), sizeof out - 1);
    EXPECT_FALSE(shell_quote(quotes.c_str(), out, sizeof out - 1));
    EXPECT_STREQ(out, "") << "a word that does not fit is never handed out cut";
}

TEST(Capture, HoldsTheOutputOrAnEmptyText)
{
    EXPECT_EQ(capture("printf 'a\\nb\\n'"), "a\nb\n");
    EXPECT_EQ(capture("true"), "");
    EXPECT_EQ(capture("printf 'no final line feed'"), "no final line feed");
    std::string longline(5000, 'x');
    EXPECT_EQ(capture("printf '%s\\n' " + longline), longline + "\n");
}

TEST(Capture, StopsAtTheLastWholeLineBelowTheBound)
{
    // 32-byte lines: 32767 of them fit below 1,048,575 characters, the next
    // one would reach it.
    std::string out = capture("yes 0123456789abcdef0123456789abcde | head -n 40000");
    // That is 1,048,544 bytes; one more line would make 1,048,576.
    EXPECT_EQ(out.size(), 32767u * 32u);
    EXPECT_EQ(out.substr(out.size() - 32), "0123456789abcdef0123456789abcde\n");
}

TEST(Capture, LongLinesNearTheBoundStopAtTheLastWholeLine)
{
    // 1,001-byte lines, each read in two pieces: 1,047 lines fit, the next
    // one would reach the bound.
    std::string out = capture("yes $(head -c 1000 /dev/zero | tr '\\0' x) | head -n 2000");
    // That is 1,048,047 bytes; another 1,001 would pass the bound.
    EXPECT_EQ(out.size(), 1047u * 1001u);
    EXPECT_EQ(out.find_first_not_of("x\n"), std::string::npos);
    EXPECT_EQ(out.back(), '\n');
}

TEST(Capture, NulByteEndsWhatIsKeptOfItsLine)
{
    // The line feed after the NUL is lost as well, so the two lines run together.
    EXPECT_EQ(capture("printf 'ab\\000cd\\nef\\n'"), "abef\n");
}

TEST(RunQuiet, TellsWhetherTheCommandEndedWithStatusZero)
{
    char scratch[DRAIN_SIZE];
    // A pipeline's status is that of its last command, so head's 0 counts even though yes is cut
    // off.
    EXPECT_TRUE(run_quiet("yes | head -n 10000", scratch, sizeof scratch));
    EXPECT_FALSE(run_quiet("false", scratch, sizeof scratch));
    EXPECT_FALSE(run_quiet("exit 3", scratch, sizeof scratch));
    // $$ is the shell itself, which thus ends by a signal and has no exit status.
    EXPECT_FALSE(run_quiet("kill -9 $$", scratch, sizeof scratch));
    // The shell reports a command it can't find with status 127.
    EXPECT_FALSE(run_quiet("no-such-velquor-tool 2>/dev/null", scratch, sizeof scratch));
}

}  // namespace
