// Render engine backend: switches the compositor to the threaded Skia backend
// that matches the pipeline the UI renderer reports.
#include <strings.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "velquor.h"

// Takes the first Pipeline= line of the gfxinfo dump, maps it to a backend name with
// contains_nocase and sets the threaded form of that name as a property. The status text starts as
// "unknown" and changes only once a backend was chosen, so the report has something to print on
// each path. The return value feeds the exit code of main.
static bool contains_nocase(const char *text, const char *word)
{
    size_t n = strlen(word);
    for (const char *p = text; *p; p++)
        if (strncasecmp(p, word, n) == 0)
            return true;
    return false;
}

bool set_render_backend(char (&status)[STATUS_SIZE])
{
    memset(status, 0, sizeof status);
    snprintf(status, sizeof status, "%s", "unknown");
    char backend_name[BACKEND_SIZE] = "";

    char *line = capture_output("dumpsys gfxinfo 2>/dev/null | grep -i 'Pipeline=' | head -n1");
    if (!line)
        return true;
    // A line that names both is taken as Vulkan.
    if (contains_nocase(line, "Vulkan"))
        snprintf(backend_name, sizeof backend_name, "%s", "skiavk");
    else if (contains_nocase(line, "OpenGL"))
        snprintf(backend_name, sizeof backend_name, "%s", "skiagl");
    free(line);
    // No known pipeline means nothing was tried, which counts as success and leaves the property
    // untouched.
    if (backend_name[0] == '\0')
        return true;

    char threaded[BACKEND_SIZE];
    // "skiavk" becomes "skiavkthreaded".
    if (!formatted_whole(snprintf(threaded, sizeof threaded, "%sthreaded", backend_name),
                         sizeof threaded))
        return true;
    char cmd[PROP_CMD_SIZE];
    char drain[DRAIN_SIZE];
    // Either a command that does not fit or a setprop that fails makes this false, which gives
    // "(Failed)" in the status and exit code 2.
    bool applied = formatted_whole(
                       snprintf(cmd, sizeof cmd, "setprop debug.renderengine.backend %s", threaded),
                       sizeof cmd) &&
                   run_quiet(cmd, drain, sizeof drain);
    snprintf(status, sizeof status, applied ? "%s (Applied)" : "%s (Failed)", threaded);
    return applied;
}
