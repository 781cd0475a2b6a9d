// Preloaded into the tool for one measuring run: writes every command line
// the tool hands to popen, in order, and at exit the tool's own CPU time and
// peak RSS, not counting its children. It removes itself from the
// environment at once, so the shells and tools the tool starts run without it.
#include <dlfcn.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace
{

char out_prefix[512];
int cmd_fd = -1;

using popen_fn = FILE *(*)(const char *, const char *);

void write_all(int fd, const char *data, size_t len)
{
    while (len > 0) {
        ssize_t n = write(fd, data, len);
        if (n <= 0)
            return;
        data += n;
        len -= static_cast<size_t>(n);
    }
}

__attribute__((constructor)) void start()
{
    const char *prefix = getenv("VQR_SHIM_OUT");
    unsetenv("LD_PRELOAD");
    if (!prefix)
        return;
    snprintf(out_prefix, sizeof out_prefix, "%s", prefix);
    unsetenv("VQR_SHIM_OUT");
    char path[600];
    snprintf(path, sizeof path, "%s.cmds", out_prefix);
    cmd_fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
}

__attribute__((destructor)) void finish()
{
    if (cmd_fd < 0)
        return;
    close(cmd_fd);
    struct rusage ru;
    getrusage(RUSAGE_SELF, &ru);
    // ru_maxrss carries the peak of whatever ran in this process before the
    // exec; the memory map's own high-water mark is the tool's alone.
    long hwm_kb = -1;
    if (FILE *status = fopen("/proc/self/status", "r")) {
        char line[256];
        while (fgets(line, sizeof line, status))
            if (sscanf(line, "VmHWM: %ld kB", &hwm_kb) == 1)
                break;
        fclose(status);
    }
    char path[600];
    snprintf(path, sizeof path, "%s.rusage", out_prefix);
    FILE *fp = fopen(path, "w");
    if (!fp)
        return;
    fprintf(fp, "%ld %ld %ld\n", ru.ru_utime.tv_sec * 1000000L + ru.ru_utime.tv_usec,
            ru.ru_stime.tv_sec * 1000000L + ru.ru_stime.tv_usec, hwm_kb);
    fclose(fp);
}

}  // namespace

extern "C" FILE *popen(const char *cmd, const char *mode)
{
    static popen_fn real = reinterpret_cast<popen_fn>(dlsym(RTLD_NEXT, "popen"));
    if (cmd_fd >= 0)
        write_all(cmd_fd, cmd, strlen(cmd) + 1);
    return real(cmd, mode);
}
