// Shell runner: every platform service is reached by running a command line
// through popen and reading what it prints.
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "velquor.h"

// What is kept is what reading the output one line at a time would keep,
// each read bounded by CAPTURE_LINE_SIZE as fgets bounds it: a read ends at
// a line feed or after CAPTURE_LINE_SIZE - 1 characters (a "piece"), a NUL
// byte ends what is kept of its piece, and the first piece that would bring
// the text to CAPTURE_SIZE - 1 characters is dropped with all that follows.
//
// The output is read in large blocks straight into place. A block free of NUL
// bytes that cannot reach the limit is kept whole, since every piece in it
// would be; only other blocks are walked piece by piece.
constexpr size_t TEXT_LIMIT = CAPTURE_SIZE - 1;
constexpr size_t PIECE_MAX = CAPTURE_LINE_SIZE - 1;

struct capture_state {
    size_t total;       // characters of whole pieces kept
    size_t piece_len;   // bytes read of the current piece
    size_t piece_kept;  // characters of the current piece that count
    bool piece_cut;     // a NUL byte ended what counts of the current piece
};

static const char *last_newline(const char *p, size_t n)
{
    while (n > 0)
        if (p[--n] == '\n')
            return p + n;
    return nullptr;
}

// Walks a block piece by piece; false once a piece reached the limit.
static bool take_pieces(capture_state &st, char *buf, const char *raw, size_t got)
{
    size_t i = 0;
    while (i < got) {
        size_t span = PIECE_MAX - st.piece_len;
        if (span > got - i)
            span = got - i;
        const char *nl = static_cast<const char *>(memchr(raw + i, '\n', span));
        size_t take = nl ? static_cast<size_t>(nl - (raw + i)) + 1 : span;
        if (!st.piece_cut) {
            const char *nul = static_cast<const char *>(memchr(raw + i, '\0', take));
            size_t keep = nul ? static_cast<size_t>(nul - (raw + i)) : take;
            st.piece_cut = nul != nullptr;
            size_t at = st.total + st.piece_kept;
            // A piece that runs past the limit is dropped whole anyway.
            if (at < TEXT_LIMIT)
                memmove(buf + at, raw + i, keep < TEXT_LIMIT - at ? keep : TEXT_LIMIT - at);
            st.piece_kept += keep;
        }
        st.piece_len += take;
        i += take;
        if (nl || st.piece_len == PIECE_MAX) {
            if (st.total + st.piece_kept >= TEXT_LIMIT)
                return false;
            st.total += st.piece_kept;
            st.piece_len = 0;
            st.piece_kept = 0;
            st.piece_cut = false;
        }
    }
    return true;
}

size_t capture_stream(int fd, char *buf)
{
    capture_state st = {0, 0, 0, false};
    char spare[CAPTURE_LINE_SIZE] = "";
    for (;;) {
        size_t at = st.total + st.piece_kept;
        bool in_place = at < TEXT_LIMIT && TEXT_LIMIT - at >= sizeof spare;
        char *raw = in_place ? buf + at : spare;
        size_t want = in_place ? TEXT_LIMIT - at : sizeof spare;
        ssize_t got = read(fd, raw, want);
        if (got < 0 && errno == EINTR)
            continue;
        if (got < 0) {
            // As with a failed line read, the piece under way is not kept.
            break;
        }
        if (got == 0) {
            if (st.piece_len > 0 && st.total + st.piece_kept < TEXT_LIMIT)
                st.total += st.piece_kept;
            break;
        }
        size_t n = static_cast<size_t>(got);
        if (in_place && !st.piece_cut && at + n < TEXT_LIMIT && !memchr(raw, '\0', n)) {
            const char *nl = last_newline(raw, n);
            size_t tail = nl ? static_cast<size_t>(raw + n - (nl + 1)) : st.piece_len + n;
            st.piece_len = tail % PIECE_MAX;
            st.piece_kept = st.piece_len;
            st.total = at + n - st.piece_len;
            continue;
        }
        if (!take_pieces(st, buf, raw, n))
            break;
    }
    buf[st.total] = '\0';
    return st.total;
}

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
    capture_stream(fileno(fp), buf);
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

bool settings_put_list(const char *key, const pkg_list &list)
{
    char quoted[QUOTED_LIST_SIZE];
    char cmd[LIST_CMD_SIZE];
    char drain[DRAIN_SIZE];
    return shell_quote(list.text, quoted, sizeof quoted) &&
           formatted_whole(snprintf(cmd, sizeof cmd, "settings put global %s %s", key, quoted),
                           sizeof cmd) &&
           run_quiet(cmd, drain, sizeof drain);
}

bool settings_delete(const char *key)
{
    char cmd[PROP_CMD_SIZE];
    char drain[DRAIN_SIZE];
    return formatted_whole(snprintf(cmd, sizeof cmd, "settings delete global %s", key),
                           sizeof cmd) &&
           run_quiet(cmd, drain, sizeof drain);
}
