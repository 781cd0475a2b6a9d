// Shared records of a run: the device facts, the game list, the package lists
// and the stage entry points that the run sequence calls one after another.
#ifndef VELQUOR_H
#define VELQUOR_H

#include <cstddef>

constexpr const char *GAME_LIST_PATH = "/data/local/tmp/gamelist.txt";
constexpr const char *REPORT_PATH = "/sdcard/tapu_vqr.log";

constexpr size_t LIST_SIZE = 4096;
constexpr size_t LIST_MAX = LIST_SIZE - 1;
constexpr int MAX_GAMES = 64;
constexpr size_t GAME_NAME_SIZE = 160;
constexpr size_t CAPTURE_SIZE = 1048576;
constexpr size_t CAPTURE_LINE_SIZE = 1024;
constexpr size_t DRAIN_SIZE = 256;
constexpr size_t KEY_SIZE = 64;
constexpr size_t PROP_SIZE = 128;
constexpr size_t PROP_CMD_SIZE = 128;
constexpr size_t STATUS_SIZE = 128;
constexpr size_t BACKEND_SIZE = 64;
constexpr size_t HEADER_SIZE = 192;

// shell_quote turns every single quote into four characters ('\'') and adds
// the two enclosing quotes, so a word can grow to four times its length.
constexpr size_t quoted_size(size_t text_max)
{
    return 4 * text_max + 2 + 1;
}
constexpr size_t QUOTED_LIST_SIZE = quoted_size(LIST_MAX);
constexpr size_t QUOTED_NAME_SIZE = quoted_size(GAME_NAME_SIZE - 1);
// Room for the longest command words around a worst-case quoted list.
constexpr size_t LIST_CMD_SIZE = QUOTED_LIST_SIZE + 128;
constexpr size_t NAME_CMD_SIZE = QUOTED_NAME_SIZE + 64;

struct device_facts {
    int android_version;
    char opt_in_key[KEY_SIZE];
    char opt_out_key[KEY_SIZE];
    char gfx_driver_0[PROP_SIZE];
    char gfx_driver_1[PROP_SIZE];
    char egl_driver[PROP_SIZE];
    bool has_game_driver;
    bool egl_is_angle;
};

extern device_facts device;
extern char game_list[MAX_GAMES][GAME_NAME_SIZE];
extern int game_count;

// A comma-separated text of at most LIST_MAX characters.
struct pkg_list {
    char text[LIST_SIZE];
};

void list_clear(pkg_list &list);
void list_append(pkg_list &list, const char *item);
int list_count(const pkg_list &list);
void list_fill(const pkg_list &src, const char *word, pkg_list &dst);
void list_copy(pkg_list &dst, const pkg_list &src);
bool list_empty(const pkg_list &list);

// Item iteration works on a private copy, so the list itself may be appended
// to while it is walked.
struct list_iter {
    pkg_list scratch;
    char *next;
};
void list_iter_start(list_iter &it, const pkg_list &list);
const char *list_iter_next(list_iter &it);

// The working sets of one run, owned by the run sequence.
struct run_lists {
    pkg_list angle_in_use_apps;
    pkg_list vulkan_apps;
    pkg_list gl_apps;
    pkg_list unknown_apps;
    pkg_list angle_apps;
    pkg_list native_apps;
    pkg_list angle_pkgs;
};

// Shell runner. capture_stream reads a descriptor to its end into a buffer
// of CAPTURE_SIZE bytes and returns the length of the text kept.
char *capture_output(const char *cmd);
size_t capture_stream(int fd, char *buf);
bool run_quiet(const char *cmd, char *scratch, size_t scratch_size);
bool shell_quote(const char *text, char *out, size_t out_size);
// Whether snprintf's result n says the whole text fit a buffer of size bytes;
// a command line that was cut is never run.
bool formatted_whole(int n, size_t size);
// Global settings writes through the settings tool, the list passed as one
// quoted word. False when the write failed: its command line could not be
// formed, or the command did not start or did not exit with status 0.
bool settings_put_list(const char *key, const pkg_list &list);
bool settings_delete(const char *key);

// Device probe.
int parse_version(const char *text);
void store_prop(char *field, size_t field_size, const char *text);
void probe_device(device_facts &facts);

// Game list: returns -1 when the file cannot be opened or is not a regular
// file, else game_count. Entries that are not package names are skipped.
int read_game_list(const char *path);
// Two or more segments joined by single dots, each an ASCII letter followed
// by ASCII letters, digits or underscores.
bool is_package_name(const char *name);

// GPU statistics: 1 with a digit in value, or -1 with value untouched.
int gpu_stat(const char *pkg, const char *field, int &value);
int gpu_stat_in_dump(const char *dump, const char *pkg, const char *field, int &value);

void classify_games(run_lists &lists);
// The writing stages return how many of their settings writes failed (the
// command did not start or did not exit with status 0); set_render_backend
// returns false only when it tried to set the property and failed.
int select_angle(run_lists &lists);
int opt_in_game_driver(const run_lists &lists);
bool set_render_backend(char (&status)[STATUS_SIZE]);

void truncate_report(const char *path);
void write_report(const char *path, const run_lists &lists, const char *render_status,
                  int settings_failed);

#endif
