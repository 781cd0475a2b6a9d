// Shell runner: every platform service is reached by running a command line
// through popen and reading what it prints.
#include <sys/wait.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "velquor.h"

// Pipes default to a 4 KiB stdio buffer; a larger one cuts the read calls on
// a megabyte dump to what the pipe itself can deliver per call.
constexpr size_t STREAM_BUFFER_SIZE = 65536;

char *capture_output(const char *cmd)
{
    char *buf = static_cast<char *>(malloc(CAPTURE_SIZE));
    if (!buf)
        return nullptr;
    buf[0] = '\0';

    FILE *fp = popen(cmd, "r");  // NOLINT(cert-env33-c): running the command is the job
    if (!fp) {
        free(buf);
        return nullptr;
    }
    char stream_buf[STREAM_BUFFER_SIZE];
    setvbuf(fp, stream_buf, _IOFBF, sizeof stream_buf);

    char line[CAPTURE_LINE_SIZE];
    size_t total = 0;
    while (fgets(line, sizeof line, fp)) {
        size_t n = strlen(line);
        if (total + n >= CAPTURE_SIZE - 1)
            break;
        memcpy(buf + total, line, n + 1);
        total += n;
    }
    pclose(fp);
    return buf;
}

bool run_quiet(const char *cmd, char *scratch, size_t scratch_size)
{
    FILE *fp = popen(cmd, "r");  // NOLINT(cert-env33-c): running the command is the job
    if (!fp)
        return false;
    int bound =
        scratch_size < DRAIN_SIZE ? static_cast<int>(scratch_size) : static_cast<int>(DRAIN_SIZE);
    while (fgets(scratch, bound, fp)) {
    }
    int status = pclose(fp);
    return status != -1 && WIFEXITED(status) && WEXITSTATUS(status) == 0;
}

bool shell_quote(const char *text, char *out, size_t out_size)
{
    size_t need = 3;
    for (const char *p = text; *p; p++)
        need += *p == '\'' ? 4 : 1;
    if (need > out_size) {
        if (out_size > 0)
            out[0] = '\0';
        return false;
    }
    size_t len = 0;
    out[len++] = '\'';
    for (const char *p = text; *p; p++) {
        if (*p == '\'') {
            memcpy(out + len, "'\\''", 4);
            len += 4;
        } else {
            out[len++] = *p;
        }
    }
    out[len++] = '\'';
    out[len] = '\0';
    return true;
}

bool formatted_whole(int n, size_t size)
{
    return n >= 0 && static_cast<size_t>(n) < size;
}
