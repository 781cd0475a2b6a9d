// Entry and run sequence: one straight pass from the command line to the
// report, each stage reading what the ones before it produced.
#include <sys/resource.h>

#include <csignal>
#include <cstdio>
#include <cstring>

#include "velquor.h"

int main(int argc, char **argv)
{
    // A dropped adb connection or a closed terminal must not stop the run
    // between two writes that belong together (the ANGLE pair, the stops and
    // the write that follows them); the commands it starts inherit this.
    signal(SIGHUP, SIG_IGN);
    // Without the right to raise it the run goes on at normal priority.
    setpriority(PRIO_PROCESS, 0, -20);

    if (argc < 2 || strcmp(argv[1], "--execute") != 0) {
        fprintf(stderr, "Usage: %s --execute\n", argc > 0 && argv[0] ? argv[0] : "velquor");
        return 1;
    }

    probe_device(device);
    truncate_report(REPORT_PATH);
    if (read_game_list(GAME_LIST_PATH) <= 0)
        return 1;

    run_lists lists;
    memset(&lists, 0, sizeof lists);
    classify_games(lists);
    int settings_failed = select_angle(lists);
    settings_failed += opt_in_game_driver(lists);

    char render_status[STATUS_SIZE];
    bool backend_ok = set_render_backend(render_status);
    write_report(REPORT_PATH, lists, render_status, settings_failed);
    // 2: the run went through, but some of its changes did not apply.
    return settings_failed > 0 || !backend_ok ? 2 : 0;
}
