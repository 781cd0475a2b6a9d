// Game driver opt-in: hands every game to the updatable game driver through
// its opt-in setting and clears the opt-out one.
#include "velquor.h"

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

    int failed = 0;
    if (device.has_game_driver && !list_empty(opt_in_apps)) {
        if (!settings_put_list(device.opt_in_key, opt_in_apps))
            failed++;
    } else if (!settings_delete(device.opt_in_key)) {
        failed++;
    }
    if (!settings_delete(device.opt_out_key))
        failed++;
    return failed;
}
