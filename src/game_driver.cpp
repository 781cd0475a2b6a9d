// Game driver opt-in: hands every game to the updatable game driver through
// its opt-in setting and clears the opt-out one.
#include <cstdio>

#include "velquor.h"

static void delete_setting(const char *key, char (&drain)[DRAIN_SIZE])
{
    char cmd[PROP_CMD_SIZE];
    if (formatted_whole(snprintf(cmd, sizeof cmd, "settings delete global %s", key), sizeof cmd))
        run_quiet(cmd, drain, sizeof drain);
}

void opt_in_game_driver(const run_lists &lists)
{
    pkg_list opt_in_apps;
    list_clear(opt_in_apps);
    if (!list_empty(lists.vulkan_apps))
        list_append(opt_in_apps, lists.vulkan_apps.text);
    if (!list_empty(lists.angle_apps))
        list_append(opt_in_apps, lists.angle_apps.text);
    if (!list_empty(lists.native_apps))
        list_append(opt_in_apps, lists.native_apps.text);

    char drain[DRAIN_SIZE];
    if (device.has_game_driver && !list_empty(opt_in_apps)) {
        char quoted[QUOTED_LIST_SIZE];
        char cmd[LIST_CMD_SIZE];
        if (shell_quote(opt_in_apps.text, quoted, sizeof quoted) &&
            formatted_whole(
                snprintf(cmd, sizeof cmd, "settings put global %s %s", device.opt_in_key, quoted),
                sizeof cmd))
            run_quiet(cmd, drain, sizeof drain);
        delete_setting(device.opt_out_key, drain);
        return;
    }
    delete_setting(device.opt_in_key, drain);
    delete_setting(device.opt_out_key, drain);
}
