// The floor of a run: starts the command lines a run of the tool started, in
// the same order, and drains their output without looking at it.
#include <fcntl.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <string>

int main(int argc, char **argv)
{
    if (argc != 2) {
        fprintf(stderr, "usage: %s COMMAND_FILE (NUL-separated command lines)\n", argv[0]);
        return 2;
    }
    FILE *in = fopen(argv[1], "rb");
    if (!in) {
        perror(argv[1]);
        return 1;
    }
    std::string all;
    char chunk[65536];
    size_t n;
    while ((n = fread(chunk, 1, sizeof chunk, in)) > 0)
        all.append(chunk, n);
    fclose(in);

    static char drain[65536];
    size_t start = 0;
    while (start < all.size()) {
        size_t end = all.find('\0', start);
        if (end == std::string::npos)
            end = all.size();
        std::string cmd = all.substr(start, end - start);
        start = end + 1;
        FILE *fp = popen(cmd.c_str(), "r");
        if (!fp)
            continue;
        int fd = fileno(fp);
        while (read(fd, drain, sizeof drain) > 0) {
        }
        pclose(fp);
    }
    return 0;
}
