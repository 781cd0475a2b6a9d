// Game list: the package names the run manages, one a line in a plain file
// that the shell user writes.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

#include "velquor.h"

char game_list[MAX_GAMES][GAME_NAME_SIZE];
int game_count;

namespace
{

// The file is read through the descriptor in blocks; a line is kept only as
// far as an entry can hold, and the rest of it is passed over, so an overlong
// line can never turn into more lines.
struct line_reader {
    int fd;
    char block[4096];
    size_t at;
    size_t len;
    bool done;
};

ssize_t read_some(int fd, char *buf, size_t size)
{
    for (;;) {
        ssize_t got = read(fd, buf, size);
        if (got >= 0 || errno != EINTR)
            return got;
    }
}

bool fill(line_reader &r)
{
    if (r.done)
        return false;
    ssize_t got = read_some(r.fd, r.block, sizeof r.block);
    if (got <= 0) {
        r.done = true;
        return false;
    }
    r.at = 0;
    r.len = static_cast<size_t>(got);
    return true;
}

// Windows editors start a UTF-8 file with a byte order mark, which would
// otherwise stick to the first name.
void skip_byte_order_mark(line_reader &r)
{
    static const char bom[] = "\xEF\xBB\xBF";
    const size_t bom_len = sizeof bom - 1;
    while (r.len < bom_len && !r.done) {
        ssize_t got = read_some(r.fd, r.block + r.len, sizeof r.block - r.len);
        if (got <= 0)
            r.done = true;
        else
            r.len += static_cast<size_t>(got);
    }
    if (r.len >= bom_len && memcmp(r.block, bom, bom_len) == 0)
        r.at = bom_len;
}

// Reads one line, line feed excluded, keeping its first GAME_NAME_SIZE - 1
// bytes. False at the end of the file when no byte was left.
bool next_line(line_reader &r, char (&line)[GAME_NAME_SIZE])
{
    size_t kept = 0;
    bool any = false;
    for (;;) {
        if (r.at == r.len && !fill(r))
            break;
        any = true;
        const char *start = r.block + r.at;
        size_t avail = r.len - r.at;
        const char *nl = static_cast<const char *>(memchr(start, '\n', avail));
        size_t span = nl ? static_cast<size_t>(nl - start) : avail;
        size_t room = sizeof line - 1 - kept;
        size_t take = span < room ? span : room;
        memcpy(line + kept, start, take);
        kept += take;
        r.at += nl ? span + 1 : span;
        if (nl)
            break;
    }
    line[kept] = '\0';
    return any;
}

bool is_blank(char c)
{
    return c == ' ' || c == '\t';
}

bool is_ascii_letter(char c)
{
    return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z');
}

bool is_name_char(char c)
{
    return is_ascii_letter(c) || (c >= '0' && c <= '9') || c == '_';
}

// Opens only a regular file, and never through a link: /data/local/tmp
// belongs to the shell user while the run may be root, and a link, a pipe or
// a device there would feed the settings another file's text, or never end.
int open_list(const char *path, bool &not_regular)
{
    not_regular = false;
    struct stat st;
    if (lstat(path, &st) == 0 && !S_ISREG(st.st_mode)) {
        not_regular = true;
        return -1;
    }
    int fd = open(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC);
    if (fd < 0) {
        not_regular = errno == ELOOP;
        return -1;
    }
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        not_regular = true;
        close(fd);
        return -1;
    }
    return fd;
}

}  // namespace

bool is_package_name(const char *name)
{
    int segments = 0;
    const char *p = name;
    for (;;) {
        if (!is_ascii_letter(*p))
            return false;
        while (is_name_char(*p))
            p++;
        segments++;
        if (*p == '\0')
            return segments >= 2;
        if (*p != '.')
            return false;
        p++;
    }
}

int read_game_list(const char *path)
{
    game_count = 0;
    bool not_regular = false;
    int fd = open_list(path, not_regular);
    if (fd < 0) {
        fprintf(stderr, "Gagal buka %s\n", path);
        if (not_regular)
            fprintf(stderr,
                    "[!] gamelist.txt must be a regular file (not a link, folder, pipe or "
                    "device)\n");
        return -1;
    }

    line_reader reader;
    reader.fd = fd;
    reader.at = 0;
    reader.len = 0;
    reader.done = false;
    skip_byte_order_mark(reader);

    char line[GAME_NAME_SIZE];
    int line_no = 0;
    // Every package list the run writes takes each entry at most once, so none is
    // longer than all the entries joined by commas; keeping that within one
    // list means no setting is ever cut inside a name.
    size_t joined = 0;
    while (next_line(reader, line)) {
        if (game_count >= MAX_GAMES)
            break;
        line_no++;
        // A NUL byte ends what counts of a line.
        size_t n = strlen(line);
        while (n > 0 && line[n - 1] == '\r')
            line[--n] = '\0';
        // Editors leave trailing blanks that are no part of any name.
        while (n > 0 && is_blank(line[n - 1]))
            line[--n] = '\0';
        const char *p = line;
        while (is_blank(*p))
            p++;
        if (*p == '\0' || *p == '#')
            continue;
        // Only a package name may reach a command line or a setting.
        if (!is_package_name(p)) {
            fprintf(stderr, "[!] gamelist.txt line %d skipped: not a package name\n", line_no);
            continue;
        }
        size_t len = strnlen(p, GAME_NAME_SIZE - 1);
        size_t with_comma = game_count > 0 ? len + 1 : len;
        if (joined + with_comma > LIST_MAX) {
            fprintf(stderr,
                    "[!] gamelist.txt line %d skipped: the lists are full (%zu characters)\n",
                    line_no, LIST_MAX);
            continue;
        }
        joined += with_comma;
        char *entry = game_list[game_count];
        memcpy(entry, p, len);
        entry[len] = '\0';
        game_count++;
    }
    close(fd);
    if (game_count == 0)
        fprintf(stderr, "gamelist.txt kosong / tidak ditemukan.\n");
    return game_count;
}
