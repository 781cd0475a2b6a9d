// ANGLE selection: writes the per-app GLES driver pair of settings, then
// force-stops the GLES games and sets back to native those not on ANGLE.
#include <cstdio>

#include "velquor.h"

static const char PKGS_KEY[] = "angle_gl_driver_selection_pkgs";
static const char VALUES_KEY[] = "angle_gl_driver_selection_values";

// Each returns how many of its settings writes failed. The values words
// ("angle", "native" and commas) hold no quote, so quoting the values list
// gives the same '...' word as writing it between quotes.
static int put_pair(const pkg_list &pkgs, const pkg_list &values)
{
    int failed = 0;
    if (!settings_put_list(PKGS_KEY, pkgs))
        failed++;
    if (!settings_put_list(VALUES_KEY, values))
        failed++;
    return failed;
}

static int delete_pair()
{
    int failed = 0;
    if (!settings_delete(PKGS_KEY))
        failed++;
    if (!settings_delete(VALUES_KEY))
        failed++;
    return failed;
}

// Android ignores the whole pair when the two lists differ in length, so a
// pair that would not line up is never written and every candidate falls
// back to the native driver.
static bool counts_match(const pkg_list &pkgs, const pkg_list &values)
{
    int p = list_count(pkgs);
    int v = list_count(values);
    if (p == v)
        return true;
    fprintf(stderr,
            "[!] ANGLE pkgs/values count mismatch (%d vs %d) -- BATAL apply, fallback semua ke "
            "native\n",
            p, v);
    return false;
}

static void fall_back_to_native(run_lists &lists)
{
    list_clear(lists.angle_apps);
    list_clear(lists.native_apps);
    list_iter it;
    list_iter_start(it, lists.angle_pkgs);
    for (const char *item = list_iter_next(it); item; item = list_iter_next(it))
        list_append(lists.native_apps, item);
}

static void recheck_gl_games(run_lists &lists)
{
    char quoted[QUOTED_NAME_SIZE];
    char cmd[NAME_CMD_SIZE];
    char drain[DRAIN_SIZE];
    list_iter it;
    list_iter_start(it, lists.gl_apps);
    for (const char *pkg = list_iter_next(it); pkg; pkg = list_iter_next(it)) {
        // A restart makes the app load its GLES driver afresh, so the figure
        // read next tells whether the new choice took.
        if (shell_quote(pkg, quoted, sizeof quoted) &&
            formatted_whole(snprintf(cmd, sizeof cmd, "am force-stop %s 2>/dev/null", quoted),
                            sizeof cmd))
            run_quiet(cmd, drain, sizeof drain);
        int value = 0;
        if (gpu_stat(pkg, "angleInUse", value) == 1 && value == 1)
            list_append(lists.angle_apps, pkg);
        else
            list_append(lists.native_apps, pkg);
    }
}

int select_angle(run_lists &lists)
{
    if (list_empty(lists.angle_pkgs))
        return delete_pair();

    pkg_list values;
    list_fill(lists.angle_pkgs, "angle", values);
    if (!counts_match(lists.angle_pkgs, values)) {
        fall_back_to_native(lists);
        return 0;
    }
    // A refused write changes no decision: the games are still stopped and
    // looked at again, and the caller only learns how many writes failed.
    int failed = put_pair(lists.angle_pkgs, values);

    if (!list_empty(lists.gl_apps))
        recheck_gl_games(lists);
    if (list_empty(lists.native_apps))
        return failed;

    pkg_list pkgs2;
    pkg_list values2;
    pkg_list words;
    list_clear(pkgs2);
    list_clear(values2);
    if (!list_empty(lists.angle_apps)) {
        list_append(pkgs2, lists.angle_apps.text);
        list_fill(lists.angle_apps, "angle", words);
        list_append(values2, words.text);
    }
    list_append(pkgs2, lists.native_apps.text);
    list_fill(lists.native_apps, "native", words);
    list_append(values2, words.text);

    // "native" is longer than "angle", so the second values list can overflow
    // where the first did not; the first write then has to be taken back.
    if (!counts_match(pkgs2, values2)) {
        failed += delete_pair();
        fall_back_to_native(lists);
        return failed;
    }
    return failed + put_pair(pkgs2, values2);
}
