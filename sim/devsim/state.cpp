// The state folder: reading and writing its files, the record of every call,
// and the delays a test asks of a tool.
#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <string>
#include <vector>

#include "devsim.h"

namespace devsim
{

namespace
{

// Empty until main calls set_state_dir, which has to come before the first path_of: a path built
// earlier would start at the file system's root.
std::string state_dir;

// write may take only part of the data, so the loop goes on from the first byte not yet written,
// and a call interrupted by a signal is tried again.
void write_all(int fd, const std::string &data)
{
    size_t off = 0;
    while (off < data.size()) {
        ssize_t n = write(fd, data.data() + off, data.size() - off);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        off += static_cast<size_t>(n);
    }
}

}  // namespace

void set_state_dir(const char *dir)
{
    state_dir = dir;
}

std::string path_of(const std::string &rel)
{
    return state_dir + "/" + rel;
}

// Leaves out untouched when the file cannot be opened, so a caller's initial value stands as the
// default; an existing empty file gives true and an empty string.
bool read_file(const std::string &path, std::string &out)
{
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    out.clear();
    char buf[65536];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0)
        out.append(buf, static_cast<size_t>(n));
    close(fd);
    return true;
}

// Replaces the content unless append is set. Missing parent folders are not created, which is why
// settings calls mkdir first.
bool write_file(const std::string &path, const std::string &data, bool append)
{
    int fd =
        open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | (append ? O_APPEND : O_TRUNC), 0644);
    if (fd < 0)
        return false;
    // One write call, so that with O_APPEND a call's record lands in one piece at the end of the
    // file.
    bool ok = write(fd, data.data(), data.size()) == static_cast<ssize_t>(data.size());
    close(fd);
    return ok;
}

bool exists(const std::string &path)
{
    return access(path.c_str(), F_OK) == 0;
}

void print(const std::string &s)
{
    write_all(1, s);
}

void error(const std::string &s)
{
    write_all(2, s);
}

// Copies in blocks straight to standard output; a missing file prints nothing.
void cat(const std::string &path)
{
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return;
    char buf[65536];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0) {
        ssize_t off = 0;
        while (off < n) {
            ssize_t w = write(1, buf + off, static_cast<size_t>(n - off));
            if (w <= 0) {
                close(fd);
                return;
            }
            off += w;
        }
    }
    close(fd);
}

// Keys and property names become file names; anything that could climb out
// of the state directory is refused as the real tools would refuse it.
bool plain_name(const std::string &name)
{
    return !name.empty() && name.find('/') == std::string::npos && name != "." && name != "..";
}

// Two lowercase digits a byte: "a." becomes "612e". The unsigned char keeps bytes from 0x80 up
// from giving a negative index.
std::string hex(const std::string &s)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : s) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

void record_call(const std::string &tool, int argc, char **argv)
{
    // The added '\0' is a char; a "\0" literal would add nothing. argc counts the tool name too.
    std::string rec = std::to_string(argc) + '\0';
    errno = 0;
    rec += std::to_string(getpriority(PRIO_PROCESS, 0)) + '\0';
    rec += tool + '\0';
    for (int i = 1; i < argc; i++)
        rec += std::string(argv[i]) + '\0';
    write_file(path_of("calls"), rec, true);
}

void wait_if_asked(const std::string &tool)
{
    std::string ms;
    if (!read_file(path_of("delay_ms/" + tool), ms))
        return;
    long n = strtol(ms.c_str(), nullptr, 10);
    // tv_nsec must stay below one billion: 1500 ms becomes 1 s and 500000000 ns.
    struct timespec ts = {n / 1000, (n % 1000) * 1000000L};
    nanosleep(&ts, nullptr);
}

// The entries of a state folder, sorted, as the tools list them.
std::vector<std::string> sorted_names(const std::string &rel)
{
    std::vector<std::string> names;
    // A folder that cannot be opened gives an empty list.
    if (DIR *d = opendir(path_of(rel).c_str())) {
        while (struct dirent *e = readdir(d))
            if (e->d_name[0] != '.')
                names.emplace_back(e->d_name);
        closedir(d);
    }
    // readdir promises no order.
    std::sort(names.begin(), names.end());
    return names;
}
}  // namespace devsim
