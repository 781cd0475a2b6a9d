// libFuzzer target: a command's output, delivered through a pipe in pieces
// of any size, is kept exactly as line-by-line reads would keep it. Inputs
// may ask for a filler of nearly a megabyte in front, to reach the limit.
#include <pthread.h>
#include <unistd.h>

#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "line_reads.h"
#include "velquor.h"

struct feed {
    int fd;
    const std::string *data;
    size_t piece;
};

static void *write_pieces(void *arg)
{
    const feed *f = static_cast<const feed *>(arg);
    for (size_t off = 0; off < f->data->size();) {
        size_t left = f->data->size() - off;
        ssize_t w = write(f->fd, f->data->data() + off, left < f->piece ? left : f->piece);
        // libFuzzer's timer signal may land on this thread: an interrupted
        // write is not the end of the output.
        if (w < 0 && errno == EINTR)
            continue;
        if (w <= 0)
            break;
        off += static_cast<size_t>(w);
    }
    close(f->fd);
    return nullptr;
}

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *bytes, size_t size)
{
    if (size < 3)
        return 0;
    std::string data;
    if (bytes[0] & 1) {
        size_t line_len = 1 + bytes[1] % 1100;
        size_t target = CAPTURE_SIZE - 1 - static_cast<size_t>(bytes[2]) * 20;
        size_t count = target / (line_len + 1);
        data.assign(count * (line_len + 1), 'f');
        for (size_t i = 1; i <= count; i++)
            data[i * (line_len + 1) - 1] = '\n';
    }
    data.append(reinterpret_cast<const char *>(bytes + 3), size - 3);
    size_t piece = 61 + static_cast<size_t>(bytes[0] >> 1) * 517;

    int fds[2];
    if (pipe(fds) != 0)
        abort();
    feed f = {fds[1], &data, piece};
    pthread_t writer;
    if (pthread_create(&writer, nullptr, write_pieces, &f) != 0)
        abort();
    char *buf = static_cast<char *>(malloc(CAPTURE_SIZE));
    size_t n = capture_stream(fds[0], buf);
    // The capture stops at the size limit while the writer may still have
    // pieces to hand over. The read end stays open until the writer has
    // closed its own, so no write meets a closed pipe, however late the
    // writer runs.
    static char rest[65536];
    for (;;) {
        ssize_t got = read(fds[0], rest, sizeof rest);
        if (got == 0 || (got < 0 && errno != EINTR))
            break;
    }
    close(fds[0]);
    pthread_join(writer, nullptr);
    std::string want = capture_by_line_reads(data);
    if (n != want.size() || memcmp(buf, want.data(), n) != 0 || buf[n] != '\0')
        abort();
    free(buf);
    return 0;
}
