// libFuzzer target: any text, quoted and handed to /bin/sh, comes back as
// exactly one unchanged argument.
#include <sys/wait.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "velquor.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    // A C string ends at its first NUL, and the longest text quoted is a
    // full package list.
    size_t len = strnlen(reinterpret_cast<const char *>(data), size);
    if (len > LIST_MAX)
        len = LIST_MAX;
    static char text[LIST_SIZE];
    memcpy(text, data, len);
    text[len] = '\0';

    static char quoted[QUOTED_LIST_SIZE];
    if (!shell_quote(text, quoted, sizeof quoted))
        abort();
    static char cmd[LIST_CMD_SIZE];
    // printf prints each argument between brackets, so a split shows.
    if (!formatted_whole(snprintf(cmd, sizeof cmd, "printf '[%%s]' %s", quoted), sizeof cmd))
        abort();

    FILE *fp = popen(cmd, "r");
    if (!fp)
        return 0;
    // libFuzzer's timer signal can cut a read short; only end of output ends it.
    static char out[LIST_SIZE + 16];
    size_t n = 0;
    while (n < sizeof out) {
        size_t got = fread(out + n, 1, sizeof out - n, fp);
        n += got;
        if (got == 0) {
            if (feof(fp) || !ferror(fp))
                break;
            clearerr(fp);
        }
    }
    int status = pclose(fp);
    if (status == -1 || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
        abort();
    if (n != len + 2 || out[0] != '[' || out[n - 1] != ']' || memcmp(out + 1, text, len) != 0)
        abort();
    return 0;
}
