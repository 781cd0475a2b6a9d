// Device probe: the Android release, which decides the game driver setting
// names, and the driver properties, read once through getprop.
#include <cctype>
#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "velquor.h"

// Fills the shared device record that later stages read. probe_device turns the release text into
// a number with parse_version and picks the setting keys from it, then stores the driver
// properties through read_prop and store_prop. The two flags come last because they are derived
// from the stored text. The keys start out empty, so the probe has to run before a stage that
// writes settings.
device_facts device = {10, "", "", "", "", "", false, false};

// Skips leading white space and stops at the first non-digit: "8.1.0" gives 8, and text without a
// leading number gives 0.
int parse_version(const char *text)
{
    const char *p = text;
    while (isspace(static_cast<unsigned char>(*p)))
        p++;
    long value = 0;
    for (; isdigit(static_cast<unsigned char>(*p)); p++) {
        value = value * 10 + (*p - '0');
        // A release number that does not fit is no release Android has.
        if (value > INT_MAX)
            return INT_MAX;
    }
    return static_cast<int>(value);
}

// field_size must be at least 1, as one byte is kept for the terminator.
void store_prop(char *field, size_t field_size, const char *text)
{
    size_t n = strnlen(text, field_size - 1);
    memcpy(field, text, n);
    field[n] = '\0';
    // The line end that getprop prints would make an unset property look filled and keep "angle"
    // from comparing equal.
    while (n > 0 && (field[n - 1] == '\n' || field[n - 1] == '\r'))
        field[--n] = '\0';
}

static void read_prop(const char *name, char *field, size_t field_size)
{
    char cmd[PROP_CMD_SIZE];
    // Emptied first, so a command that is cut or cannot start leaves an empty string.
    field[0] = '\0';
    if (!formatted_whole(snprintf(cmd, sizeof cmd, "getprop %s 2>/dev/null", name), sizeof cmd))
        return;
    char *out = capture_output(cmd);
    if (!out)
        return;
    store_prop(field, field_size, out);
    free(out);
}

static void copy_key(char (&key)[KEY_SIZE], const char *name)
{
    size_t n = strnlen(name, sizeof key - 1);
    memcpy(key, name, n);
    key[n] = '\0';
}

void probe_device(device_facts &facts)
{
    char *out = capture_output("getprop ro.build.version.release | grep -oE '^[0-9]+' | head -n1");
    if (out) {
        facts.android_version = parse_version(out);
        free(out);
    }
    // Covers output that parsed to 0; the fallback of 10 selects the game_driver keys below.
    if (facts.android_version < 1)
        facts.android_version = 10;

    if (facts.android_version >= 12) {
        copy_key(facts.opt_in_key, "updatable_driver_production_opt_in_apps");
        copy_key(facts.opt_out_key, "updatable_driver_production_opt_out_apps");
    } else {
        copy_key(facts.opt_in_key, "game_driver_opt_in_apps");
        copy_key(facts.opt_out_key, "game_driver_opt_out_apps");
    }

    read_prop("ro.gfx.driver.0", facts.gfx_driver_0, sizeof facts.gfx_driver_0);
    read_prop("ro.gfx.driver.1", facts.gfx_driver_1, sizeof facts.gfx_driver_1);
    read_prop("ro.hardware.egl", facts.egl_driver, sizeof facts.egl_driver);

    facts.has_game_driver = facts.gfx_driver_0[0] != '\0' || facts.gfx_driver_1[0] != '\0';
    facts.egl_is_angle = strcmp(facts.egl_driver, "angle") == 0;
}
