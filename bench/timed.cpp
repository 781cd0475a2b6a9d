// Starts a command, waits for it, and writes its wall time in nanoseconds to
// the file named first on its command line.
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>

int main(int argc, char **argv)
{
    if (argc < 3) {
        fprintf(stderr, "usage: %s OUT_FILE COMMAND [ARG...]\n", argv[0]);
        return 2;
    }
    struct timespec t0, t1;
    clock_gettime(CLOCK_MONOTONIC, &t0);
    pid_t pid = fork();
    if (pid < 0) {
        // A busy machine can refuse a process; no time is written for a run
        // that never happened.
        perror("timed: fork");
        return 126;
    }
    if (pid == 0) {
        execvp(argv[2], argv + 2);
        _exit(127);
    }
    int status = 0;
    if (waitpid(pid, &status, 0) != pid) {
        perror("timed: waitpid");
        return 126;
    }
    clock_gettime(CLOCK_MONOTONIC, &t1);
    long long ns = (t1.tv_sec - t0.tv_sec) * 1000000000LL + (t1.tv_nsec - t0.tv_nsec);
    FILE *fp = fopen(argv[1], "w");
    if (fp) {
        fprintf(fp, "%lld\n", ns);
        fclose(fp);
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128;
}
