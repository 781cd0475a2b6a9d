// Run report: the log on shared storage that holds the last run's report, and
// the summary on the console.
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <ctime>

#include "velquor.h"

// Shared storage is writable by apps and the shell user while the run may be
// root: a link planted under the log's name must not redirect the write, and
// a pipe there must not hold the run up before it has changed anything.
static FILE *open_log(const char *path, int mode_flags, const char *mode)
{
    int fd =
        open(path, O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | mode_flags, 0666);
    if (fd < 0)
        return nullptr;
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        close(fd);
        return nullptr;
    }
    FILE *fp = fdopen(fd, mode);
    if (!fp)
        close(fd);
    return fp;
}

void truncate_report(const char *path)
{
    FILE *fp = open_log(path, O_TRUNC, "w");
    if (fp)
        fclose(fp);
}

void write_report(const char *path, const run_lists &lists, const char *render_status,
                  int settings_failed)
{
    int angle_count = list_count(lists.angle_apps);
    int vulkan_count = list_count(lists.vulkan_apps);

    char date[64] = "";
    time_t now = time(nullptr);
    struct tm tm_now;
    if (localtime_r(&now, &tm_now))
        strftime(date, sizeof date, "%a %b %d %H:%M:%S %Y", &tm_now);

    FILE *fp = open_log(path, O_APPEND, "a");
    bool written = fp != nullptr;
    if (fp) {
        fprintf(fp, "-------------------------------------------\n");
        fprintf(fp, "        Velquor (VQR) Report\n");
        fprintf(fp, "-------------------------------------------\n");
        fprintf(fp, " Date               : %s\n", date);
        fprintf(fp, " Android Version    : %d\n", device.android_version);
        fprintf(fp, " Total Games        : %d\n", game_count);
        fprintf(fp, " Angle Drv (GLES)   : %d app(s)\n", angle_count);
        fprintf(fp, " Game Drv (Vlkn)    : %d app(s)\n", vulkan_count);
        fprintf(fp, " Native GLES Driver : %s\n",
                device.egl_driver[0] ? device.egl_driver : "unknown");
        fprintf(fp, " Render Engine      : %s\n", render_status);
        if (settings_failed > 0)
            fprintf(fp, " Settings Failed    : %d write(s)\n", settings_failed);
        fprintf(fp, "-------------------------------------------\n");
        // A full disk shows only when the buffered lines are flushed.
        written = !ferror(fp);
        if (fclose(fp) != 0)
            written = false;
    }

    printf("[+] VQR applied for Android %d. Log: %s\n", device.android_version, path);
    if (!device.has_game_driver) {
        printf("[!] Device ini TIDAK punya Updatable Game Driver (ro.gfx.driver.0/1 kosong).\n");
        printf("    Game Driver opt-in DI-SKIP total -- ANGLE tetap dicoba independen.\n");
    }
    if (device.egl_is_angle)
        printf(
            "[i] Device ini sudah pakai ANGLE sebagai driver sistem default -- per-app "
            "selection tidak relevan.\n");
    // Without the right to write global settings (a terminal app's own user)
    // every write is refused; the summary above must not pass for success.
    if (settings_failed > 0) {
        // Where both streams go to one place (adb shell, a log), the warning
        // must follow the summary rather than overtake it.
        fflush(stdout);
        fprintf(stderr,
                "[!] %d settings write(s) failed -- driver choices were not all applied. Run as "
                "the adb shell user or root.\n",
                settings_failed);
    }
    // The summary names the log either way; say when it holds no report.
    if (!written) {
        fflush(stdout);
        fprintf(stderr, "[!] Report not written: %s\n", path);
    }
}
