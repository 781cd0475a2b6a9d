// Game driver opt-in: hands every game to the updatable game driver through
// its opt-in setting and clears the opt-out one.
#include "velquor.h"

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

    char cmd[LIST_CMD_SIZE];
    char quoted[QUOTED_LIST_SIZE];
    char drain[DRAIN_SIZE];
    if (device.has_game_driver && !list_empty(opt_in_apps)) {
        if (shell_quote(opt_in_apps.text, quoted, sizeof quoted) &&
            format_command(cmd, sizeof cmd, "settings put global %s %s", device.opt_in_key,
                           quoted))
            run_quiet(cmd, drain, sizeof drain);
        if (format_command(cmd, sizeof cmd, "settings delete global %s", device.opt_out_key))
            run_quiet(cmd, drain, sizeof drain);
        return;
    }
    if (format_command(cmd, sizeof cmd, "settings delete global %s", device.opt_in_key))
        run_quiet(cmd, drain, sizeof drain);
    if (format_command(cmd, sizeof cmd, "settings delete global %s", device.opt_out_key))
        run_quiet(cmd, drain, sizeof drain);
}
