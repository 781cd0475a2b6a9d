// Game classification: sorts every game by what the GPU statistics service
// last saw it do, and builds the lists the ANGLE and game driver stages write.
#include "velquor.h"

static bool reports_one(const char *pkg, const char *field)
{
    int value = 0;
    return gpu_stat(pkg, field, value) == 1 && value == 1;
}

void classify_games(run_lists &lists)
{
    list_clear(lists.vulkan_apps);
    list_clear(lists.gl_apps);
    list_clear(lists.unknown_apps);
    list_clear(lists.angle_in_use_apps);
    list_clear(lists.native_apps);

    for (int i = 0; i < game_count; i++) {
        const char *game = game_list[i];
        if (reports_one(game, "angleInUse")) {
            list_append(lists.angle_in_use_apps, game);
            continue;
        }
        int value = 0;
        if (gpu_stat(game, "createdVulkanSwapchain", value) == 1)
            list_append(value == 1 ? lists.vulkan_apps : lists.gl_apps, game);
        else
            list_append(lists.unknown_apps, game);
    }

    // Without figures a game is taken to render through Vulkan where an
    // updatable driver can serve it, and through GLES (hence ANGLE) elsewhere.
    if (!list_empty(lists.unknown_apps))
        list_append(device.has_game_driver ? lists.vulkan_apps : lists.gl_apps,
                    lists.unknown_apps.text);

    list_copy(lists.angle_apps, lists.angle_in_use_apps);
    list_clear(lists.angle_pkgs);
    if (!list_empty(lists.angle_in_use_apps))
        list_append(lists.angle_pkgs, lists.angle_in_use_apps.text);
    if (!list_empty(lists.gl_apps))
        list_append(lists.angle_pkgs, lists.gl_apps.text);
}
