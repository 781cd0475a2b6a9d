// Game driver opt-in: hands every game to the updatable game driver through
// its opt-in setting and clears the opt-out one.
#include <cstdio>

#include "velquor.h"

// Each returns 1 when its settings write failed, 0 when it went through.
static int delete_setting(const char *key, char (&drain)[DRAIN_SIZE])
{
    char cmd[PROP_CMD_SIZE];
    if (!formatted_whole(snprintf(cmd, sizeof cmd, "settings delete global %s", key), sizeof cmd))
        return 1;
    return run_quiet(cmd, drain, sizeof drain) ? 0 : 1;
}

static int put_list(const char *key, const pkg_list &list, char (&drain)[DRAIN_SIZE])
{
    char quoted[QUOTED_LIST_SIZE];
    char cmd[LIST_CMD_SIZE];
    if (!shell_quote(list.text, quoted, sizeof quoted) ||
        !formatted_whole(snprintf(cmd, sizeof cmd, "settings put global %s %s", key, quoted),
                         sizeof cmd))
        return 1;
    return run_quiet(cmd, drain, sizeof drain) ? 0 : 1;
}

int opt_in_game_driver(const run_lists &lists)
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
    int failed = 0;
    if (device.has_game_driver && !list_empty(opt_in_apps)) {
        failed += put_list(device.opt_in_key, opt_in_apps, drain);
        failed += delete_setting(device.opt_out_key, drain);
    } else {
        failed += delete_setting(device.opt_in_key, drain);
        failed += delete_setting(device.opt_out_key, drain);
    }
    return failed;
}
