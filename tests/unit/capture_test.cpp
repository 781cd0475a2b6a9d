/*
 * Checks capture_stream against the plain rule in line_reads.h. A forked child writes each text
 * into a pipe in pieces of random size while the parent captures it. The result must equal what
 * capture_by_line_reads keeps of the same text, wherever the pieces happen to split it. Fixed
 * texts cover the limit, long lines and NUL bytes, and seeded random ones cover mixtures of these.
 */
#include <gtest/gtest.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <random>
#include <string>

#include "line_reads.h"
#include "velquor.h"

namespace
{

// Feeds data through a pipe in pieces of random size, as a command would.
std::string through_pipe(const std::string &data, unsigned seed)
{
    int fds[2];
    EXPECT_EQ(pipe(fds), 0);
    pid_t pid = fork();
    // The child drops its copy of the read end. With that copy open, a write after the parent has
    // closed its own end could block for good, and waitpid with it.
    if (pid == 0) {
        close(fds[0]);
        std::mt19937 rng(seed);
        size_t off = 0;
        while (off < data.size()) {
            size_t n = std::min<size_t>(data.size() - off, 1 + rng() % 70000);
            ssize_t w = write(fds[1], data.data() + off, n);
            if (w <= 0)
                break;
            off += static_cast<size_t>(w);
        }
        // _exit skips the exit handlers and stdio buffers inherited from the test process.
        _exit(0);
    }
    // The reader sees end of file only once each copy of the write end is closed, the parent's
    // included.
    close(fds[1]);
    char *buf = static_cast<char *>(malloc(CAPTURE_SIZE));
    size_t n = capture_stream(fds[0], buf);
    close(fds[0]);
    int status;
    waitpid(pid, &status, 0);
    std::string out(buf, n);
    // Holds only if the text ends right at n and has no NUL inside.
    EXPECT_EQ(strlen(buf), n);
    free(buf);
    return out;
}

std::string lines(size_t count, size_t len, char c)
{
    std::string one(len, c);
    one += '\n';
    std::string out;
    for (size_t i = 0; i < count; i++)
        out += one;
    return out;
}

TEST(CaptureStream, KeepsExactlyWhatLineReadsWouldKeep)
{
    const size_t limit = CAPTURE_SIZE - 1;
    // The length is given because a plain literal would end at its first NUL. Of these 6 bytes
    // only "ab" is kept.
    std::string nul_line = std::string("ab\0cd\n", 6);
    const struct {
        const char *name;
        std::string data;
    } cases[] = {
        {"empty", ""},
        {"short lines", lines(1000, 20, 'a')},
        {"no final line feed", lines(10, 5, 'b') + "tail"},
        {"line of 1023", lines(3, 1023, 'c')},
        {"line of 1024", lines(3, 1024, 'c')},
        {"line of 5000", lines(2, 5000, 'd')},
        {"NUL bytes", nul_line + lines(5, 10, 'e') + nul_line + std::string(3000, 'f') +
                          std::string(1, '\0') + std::string(3000, 'g') + "\n"},
        {"just below the limit", std::string(limit - 1, 'h')},
        {"exactly the limit", std::string(limit, 'h')},
        {"32-byte lines past the limit", lines(40000, 31, 'i')},
        {"long lines past the limit", lines(2000, 1000, 'j')},
        {"huge line past the limit", std::string(3 * limit, 'k')},
        {"NUL piece straddling the limit", lines(1047, 1000, 'l') + std::string(900, 'm') +
                                               std::string(1, '\0') + std::string(3000, 'n') +
                                               "\n" + lines(10, 10, 'o')},
    };
    for (const auto &c : cases) {
        std::string want = capture_by_line_reads(c.data);
        for (unsigned seed = 1; seed <= 3; seed++)
            EXPECT_EQ(through_pipe(c.data, seed), want) << c.name << " seed " << seed;
    }
}

TEST(CaptureStream, RandomTextsMatchTheLineByLineRule)
{
    std::mt19937 rng(1216);
    const char alphabet[] = {'a', 'b', '\n', '\n', '\0', '=', ' '};
    for (int round = 0; round < 40; round++) {
        // Thirty rounds stay below 20,000 bytes; the last ten can run past the capture's limit.
        size_t size = rng() % (round < 30 ? 20000 : 1200000);
        std::string data(size, 'x');
        // Between 1 and 200 characters in a thousand are replaced, so lines range from long to
        // short.
        int density = 1 + static_cast<int>(rng() % 200);
        for (auto &ch : data)
            if (static_cast<int>(rng() % 1000) < density)
                ch = alphabet[rng() % sizeof alphabet];
        EXPECT_EQ(through_pipe(data, static_cast<unsigned>(round)), capture_by_line_reads(data))
            << "round " << round;
    }
}

}  // namespace
