// Simulated Android shell tools: getprop, setprop, settings, am, monkey,
// dumpsys, pm, id, su, pidof, stop and start in one program, chosen by the name it is started
// under. The device's state lives in the directory named by VQR_SIM_DIR:
//   props/NAME                 a system property's value
//   settings/NAMESPACE/KEY     a setting's value ("settings list" prints them all)
//   gpu.txt                    what "dumpsys gpu" prints; absent: the device
//                              has no GPU statistics service (Android 9)
//   gfxinfo.txt                what "dumpsys gfxinfo" prints
//   surfaceflinger.txt         what "dumpsys SurfaceFlinger" prints: the render
//                              engine the compositor took when it started
//   packages/NAME              an installed package (pm, dumpsys game); its
//                              words, one a line: "user" (installed by the
//                              user, else a system app), "game" (its category
//                              is game), "modes" (game modes are set for it),
//                              "angle_mode" (with "modes": a mode uses ANGLE)
//   on_stop/HEXNAME            the record the app with that (hex-encoded) name
//                              writes when it starts again right after its
//                              force-stop; it takes the place of the app's
//                              record of the same driver version, if any.
//                              Without it a stop leaves gpu.txt alone, as on
//                              a phone, where only the app's next start
//                              writes a record
//   setprop_fails              present: setprop fails as without the right
//   settings_refused           keys, one a line ("*" for every key), whose
//                              put and delete fail as without the right
//   delay_ms/TOOL              milliseconds the tool waits before answering
//   settings_list              "fails": "settings list" fails as when the
//                              settings service cannot be reached; "empty":
//                              it prints nothing, keys set or not
//   launch/HEXNAME             what the app does when started (monkey, am
//                              start): "angle" (ANGLE loads where its choice
//                              says angle), "native" (ANGLE falls back: the
//                              native driver loads), "none" (no launcher
//                              activity: it does not start). Without one it
//                              has nothing to start (or is not installed)
//   locked                     present: the phone is locked; a started app
//                              stays behind the lock screen and loads nothing
//   adbd_root                  present: adbd runs as root, so does the shell
//   su                         present: su runs a command as root; absent:
//                              the shell does not find su
//   compositor/VALUE           what "dumpsys SurfaceFlinger" prints once the
//                              compositor starts with the property at VALUE;
//                              compositor/default: at any value it does not take
//   compositor_down            present: the compositor is stopped or on its way
//                              back, and does not answer dumpsys
//   compositor_pid             the running compositor's pid (pidof); each start
//                              gives it a new one, counting on from last_pid
//   restarting                 tool calls left before a start or restart of a
//                              service is done (init.svc.* then read running)
//   restart_steps              how many calls a start takes (default 6)
//   restart_hangs              present: a started service never comes up
//   calls                      every call: argc, nice value, then the tool
//                              name and its arguments, each NUL-terminated
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "devsim.h"

namespace
{

struct Tool {
    const char *name;
    int (*run)(int argc, char **argv);
};

constexpr Tool tools[] = {
    {"getprop", devsim::getprop}, {"setprop", devsim::setprop}, {"settings", devsim::settings},
    {"am", devsim::am},           {"monkey", devsim::monkey},   {"dumpsys", devsim::dumpsys},
    {"pm", devsim::pm},           {"id", devsim::id},           {"su", devsim::su},
    {"pidof", devsim::pidof},     {"stop", devsim::stop},       {"start", devsim::start},
};

}  // namespace

int main(int argc, char **argv)
{
    const char *dir = getenv("VQR_SIM_DIR");
    if (!dir || !*dir) {
        fprintf(stderr, "devsim: VQR_SIM_DIR is not set\n");
        return 127;
    }
    devsim::set_state_dir(dir);
    const char *slash = strrchr(argv[0], '/');
    std::string tool = slash ? slash + 1 : argv[0];

    devsim::record_call(tool, argc, argv);
    devsim::wait_if_asked(tool);
    devsim::advance_restart();
    for (const Tool &t : tools)
        if (tool == t.name)
            return t.run(argc, argv);
    fprintf(stderr, "devsim: unknown tool %s\n", tool.c_str());
    return 127;
}
