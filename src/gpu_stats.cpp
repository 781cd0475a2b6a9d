// GPU statistics lookup: one single-digit figure of one app's record in a
// fresh "dumpsys gpu" dump.
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "velquor.h"

static const char RECORD_HEADER[] = "appPackageName = ";
static_assert(sizeof RECORD_HEADER - 1 == 17, "the header is matched with its trailing space");
// The header line and the fifteen lines after it hold every flag the tool
// reads; the record is never looked at past them.
constexpr int RECORD_WINDOW_LINES = 16;

static char *copy_text(const char *start, size_t len)
{
    char *copy = static_cast<char *>(malloc(len + 1));
    if (!copy)
        return nullptr;
    memcpy(copy, start, len);
    copy[len] = '\0';
    return copy;
}

// Last occurrence of the header that ends its line, so that com.game does not
// match the header of com.game.lite; an app can have a record per driver
// version and the last one wins.
static const char *find_record(const char *dump, const char *header, size_t header_len)
{
    const char *found = nullptr;
    for (const char *p = strstr(dump, header); p; p = strstr(p + 1, header)) {
        char after = p[header_len];
        if (after == '\0' || after == '\n' || after == '\r')
            found = p;
    }
    return found;
}

static size_t window_length(const char *start)
{
    const char *p = start;
    for (int lines = 0; lines < RECORD_WINDOW_LINES; lines++) {
        const char *nl = strchr(p, '\n');
        if (!nl)
            return strlen(start);
        p = nl + 1;
    }
    return static_cast<size_t>(p - start);
}

static int read_digit(const char *record, const char *field, int &value)
{
    const char *at = strstr(record, field);
    if (!at)
        return -1;
    const char *p = strchr(at, '=');
    if (!p)
        p = at;
    for (; *p && *p != '\n'; p++) {
        if (*p >= '0' && *p <= '9') {
            value = *p - '0';
            return 1;
        }
    }
    return -1;
}

int gpu_stat_in_dump(const char *dump, const char *pkg, const char *field, int &value)
{
    char header[HEADER_SIZE];
    int n = snprintf(header, sizeof header, "%s%s", RECORD_HEADER, pkg);
    // A name too long for the header could only match a different record.
    if (n < 0 || static_cast<size_t>(n) >= sizeof header)
        return -1;
    size_t header_len = static_cast<size_t>(n);

    const char *start = find_record(dump, header, header_len);
    if (!start)
        return -1;

    size_t block_len = window_length(start);
    char *block = copy_text(start, block_len);
    if (!block)
        return -1;
    // The window can end inside the header itself when the name holds a
    // line feed.
    const char *next =
        strstr(block + (header_len < block_len ? header_len : block_len), RECORD_HEADER);
    size_t record_len = next ? static_cast<size_t>(next - block) : strlen(block);
    char *record = copy_text(block, record_len);
    if (!record) {
        free(block);
        return -1;
    }

    int result = read_digit(record, field, value);
    free(record);
    free(block);
    return result;
}

int gpu_stat(const char *pkg, const char *field, int &value)
{
    char *dump = capture_output("dumpsys gpu 2>/dev/null");
    if (!dump)
        return -1;
    int result = gpu_stat_in_dump(dump, pkg, field, value);
    free(dump);
    return result;
}
