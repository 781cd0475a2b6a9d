// libFuzzer target: the game list reader over any file contents.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "velquor.h"

static char path[64];

// Only package names may come out: nothing a shell, a comma-separated setting
// or a terminal could read as more than one name. Checked here character by
// character, apart from the reader's own rule.
static bool looks_like_package(const char *e)
{
    bool segment_start = true;
    int dots = 0;
    for (const char *p = e; *p; p++) {
        char c = *p;
        bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
        bool digit = c >= '0' && c <= '9';
        if (segment_start && !letter)
            return false;
        if (c == '.') {
            dots++;
            segment_start = true;
            continue;
        }
        if (!letter && !digit && c != '_')
            return false;
        segment_start = false;
    }
    return dots > 0 && !segment_start;
}

// Every entry is the start of a line of the file, after blanks (and, on the
// first line, a byte order mark): never the rest of a line cut short.
static bool starts_a_line(const uint8_t *data, size_t size, const char *e, size_t len)
{
    for (size_t at = 0; at + len <= size; at++) {
        if (memcmp(data + at, e, len) != 0)
            continue;
        size_t i = at;
        while (i > 0 && (data[i - 1] == ' ' || data[i - 1] == '\t'))
            i--;
        if (i == 0 || data[i - 1] == '\n')
            return true;
        if (i == 3 && memcmp(data, "\xEF\xBB\xBF", 3) == 0)
            return true;
    }
    return false;
}

extern "C" int LLVMFuzzerInitialize(int *, char ***)
{
    snprintf(path, sizeof path, "/tmp/vqr_fuzz_gamelist_%d", static_cast<int>(getpid()));
    return 0;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    FILE *fp = fopen(path, "wb");
    if (!fp)
        abort();
    if (size && fwrite(data, 1, size, fp) != size)
        abort();
    fclose(fp);

    // The empty-list message goes to standard error; keep the run quiet.
    FILE *saved = stderr;
    FILE *null_err = fopen("/dev/null", "w");
    stderr = null_err;
    int n = read_game_list(path);
    stderr = saved;
    fclose(null_err);
    unlink(path);

    if (n != game_count || n < 0 || n > MAX_GAMES)
        abort();
    for (int i = 0; i < game_count; i++) {
        const char *e = game_list[i];
        size_t len = strnlen(e, GAME_NAME_SIZE);
        if (len == 0 || len > GAME_NAME_SIZE - 1)
            abort();
        if (!looks_like_package(e) || !starts_a_line(data, size, e, len))
            abort();
    }
    return 0;
}
