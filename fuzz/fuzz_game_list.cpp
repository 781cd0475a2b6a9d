// libFuzzer target: the game list reader over any file contents.
#include <unistd.h>

#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "velquor.h"

static char path[64];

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
        if (e[0] == ' ' || e[0] == '\t' || e[0] == '#')
            abort();
        if (strchr(e, '\n') || e[len - 1] == '\r')
            abort();
    }
    return 0;
}
