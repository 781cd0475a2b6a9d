// Game list: the package names the run manages, one a line in a plain file
// that the shell user writes.
#include <cstdio>
#include <cstring>

#include "velquor.h"

char game_list[MAX_GAMES][GAME_NAME_SIZE];
int game_count;

int read_game_list(const char *path)
{
    game_count = 0;
    FILE *fp = fopen(path, "re");
    if (!fp) {
        fprintf(stderr, "Gagal buka %s\n", path);
        return -1;
    }
    // Reads are as long as an entry; a longer line comes back in pieces and
    // each piece is taken as a line of its own.
    char line[GAME_NAME_SIZE];
    while (fgets(line, sizeof line, fp)) {
        if (game_count >= MAX_GAMES)
            break;
        size_t n = strlen(line);
        while (n > 0 && (line[n - 1] == '\n' || line[n - 1] == '\r'))
            line[--n] = '\0';
        const char *p = line;
        while (*p == ' ' || *p == '\t')
            p++;
        if (*p == '\0' || *p == '#')
            continue;
        char *entry = game_list[game_count];
        size_t len = strnlen(p, GAME_NAME_SIZE - 1);
        memcpy(entry, p, len);
        entry[len] = '\0';
        game_count++;
    }
    fclose(fp);
    if (game_count == 0)
        fprintf(stderr, "gamelist.txt kosong / tidak ditemukan.\n");
    return game_count;
}
