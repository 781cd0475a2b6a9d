// Who the shell runs as (id, su) and init's services (stop, start,
// setprop ctl.*): a restarted compositor takes the render engine property
// as it reads then, as SurfaceFlinger does in its init.
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "devsim.h"

namespace devsim
{

namespace
{

constexpr int shell_uid = 2000;
// Tool calls a restarting compositor misses before it answers again: enough
// for a caller to see it on its way back at least once.
constexpr long default_restart_steps = 6;
// What toolbox stop and start act on when named none.
const char *const core_services[] = {"netd", "surfaceflinger", "audioserver", "zygote"};

bool known_service(const std::string &name)
{
    for (const char *s : core_services)
        if (name == s)
            return true;
    return false;
}

void set_state(const std::string &service, const char *state)
{
    write_file(path_of("props/init.svc." + service), state);
}

std::string state_of(const std::string &service)
{
    std::string v;
    read_file(path_of("props/init.svc." + service), v);
    return v;
}

// The pending start finishes after the given number of tool calls.
void begin_start()
{
    std::string steps;
    long n = read_file(path_of("restart_steps"), steps) ? strtol(steps.c_str(), nullptr, 10)
                                                        : default_restart_steps;
    write_file(path_of("restarting"), std::to_string(n > 0 ? n : 1));
}

void compositor_comes_up()
{
    std::string value, dump;
    read_file(path_of("props/debug.renderengine.backend"), value);
    // A value this release does not take has no start of its own: the
    // compositor runs the device's default, as it logs and does.
    if (!plain_name(value) || !read_file(path_of("compositor/" + value), dump))
        if (!read_file(path_of("compositor/default"), dump))
            read_file(path_of("surfaceflinger.txt"), dump);
    write_file(path_of("surfaceflinger.txt"), dump);
    unlink(path_of("compositor_down").c_str());
}

bool all_known(const std::vector<std::string> &names)
{
    for (const auto &s : names)
        if (!known_service(s))
            return false;
    return true;
}

bool stop_services(const std::vector<std::string> &names)
{
    if (!all_known(names))
        return false;
    for (const auto &s : names) {
        set_state(s, "stopped");
        if (s == "surfaceflinger") {
            write_file(path_of("compositor_down"), "");
            unlink(path_of("compositor_pid").c_str());
        }
    }
    return true;
}

// A process started again has a pid of its own.
void new_compositor_pid()
{
    std::string pid;
    read_file(path_of("last_pid"), pid);
    long n = strtol(pid.c_str(), nullptr, 10) + 83;
    write_file(path_of("last_pid"), std::to_string(n));
    write_file(path_of("compositor_pid"), std::to_string(n));
}

// state: "running" for start (init marks a service running as soon as it
// forks it), "restarting" for a restart (until init has started it again).
// Either way the compositor answers only once it has come up.
bool start_services(const std::vector<std::string> &names, const char *state)
{
    if (!all_known(names))
        return false;
    bool restart = !strcmp(state, "restarting");
    for (const auto &s : names) {
        if (state_of(s) == "running" && !restart)
            continue;
        set_state(s, state);
        if (s == "surfaceflinger") {
            write_file(path_of("compositor_down"), "");
            new_compositor_pid();
        }
        begin_start();
    }
    return true;
}

std::vector<std::string> named_or_core(int argc, char **argv)
{
    std::vector<std::string> names(argv + 1, argv + argc);
    if (names.empty())
        names.assign(std::begin(core_services), std::end(core_services));
    return names;
}

}  // namespace

int uid()
{
    if (exists(path_of("adbd_root")))
        return 0;
    const char *su = getenv("VQR_SIM_UID");
    return su && *su ? atoi(su) : shell_uid;
}

int id(int argc, char **argv)
{
    int u = uid();
    std::string name = u == 0 ? "root" : "shell";
    std::string opt = argc > 1 ? argv[1] : "";
    if (opt == "-u" || opt == "-g") {
        print(std::to_string(u) + "\n");
    } else if (opt == "-un" || opt == "-gn") {
        print(name + "\n");
    } else if (opt.empty()) {
        std::string n = std::to_string(u) + "(" + name + ")";
        print("uid=" + n + " gid=" + n + " groups=" + n +
              " context=u:r:" + (u == 0 ? "su" : "shell") + ":s0\n");
    } else {
        error("id: Unknown option '" + opt + "'\n");
        return 1;
    }
    return 0;
}

// As the usual root tools' su: su [0|root] [-c COMMAND], the command run by
// the shell as root. Where the phone has none, the shell does not find it.
int su(int argc, char **argv)
{
    if (!exists(path_of("su"))) {
        error("/system/bin/sh: su: inaccessible or not found\n");
        return 127;
    }
    int i = 1;
    if (i < argc && (!strcmp(argv[i], "0") || !strcmp(argv[i], "root")))
        i++;
    setenv("VQR_SIM_UID", "0", 1);
    if (i == argc) {
        execlp("sh", "sh", static_cast<char *>(nullptr));
    } else if (!strcmp(argv[i], "-c") && i + 2 == argc) {
        execlp("sh", "sh", "-c", argv[i + 1], static_cast<char *>(nullptr));
    } else {
        error("usage: su [0|root] [-c COMMAND]\n");
        return 2;
    }
    error("su: cannot start sh\n");
    return 127;
}

// Only the compositor's process is known by name.
int pidof(int argc, char **argv)
{
    std::string pid;
    bool found = false;
    if (argc == 2 && !strcmp(argv[1], "surfaceflinger"))
        found = read_file(path_of("compositor_pid"), pid);
    else if (argc == 2 && !strchr(argv[1], '/'))
        // A program the phone runs now.
        found = read_file(path_of(std::string("pids/") + argv[1]), pid);
    if (found)
        print(pid + "\n");
    return found ? 0 : 1;
}

int stop(int argc, char **argv)
{
    if (uid() != 0) {
        error("Must be root\n");
        return 1;
    }
    return stop_services(named_or_core(argc, argv)) ? 0 : 1;
}

int start(int argc, char **argv)
{
    if (uid() != 0) {
        error("Must be root\n");
        return 1;
    }
    return start_services(named_or_core(argc, argv), "running") ? 0 : 1;
}

// setprop ctl.start, ctl.stop, ctl.restart: init's control messages, which
// it takes from root only. A restarted compositor restarts the framework
// (its onrestart restarts zygote).
bool control(const std::string &verb, const std::string &service)
{
    if (uid() != 0 || !known_service(service))
        return false;
    std::vector<std::string> one{service};
    if (verb == "ctl.stop")
        return stop_services(one);
    if (verb == "ctl.start")
        return start_services(one, "running");
    if (verb != "ctl.restart")
        return false;
    if (service == "surfaceflinger")
        one.push_back("zygote");
    return start_services(one, "restarting");
}

bool compositor_answers()
{
    return !exists(path_of("compositor_down"));
}

// Every tool call is a step of a start on its way; restart_hangs keeps it
// from ever arriving. A stopped compositor waits for start.
void advance_restart()
{
    std::string left;
    if (!read_file(path_of("restarting"), left) || exists(path_of("restart_hangs")))
        return;
    long n = strtol(left.c_str(), nullptr, 10) - 1;
    if (n > 0) {
        write_file(path_of("restarting"), std::to_string(n));
        return;
    }
    unlink(path_of("restarting").c_str());
    for (const char *s : core_services)
        if (state_of(s) == "restarting")
            set_state(s, "running");
    if (!compositor_answers() && state_of("surfaceflinger") == "running")
        compositor_comes_up();
}

}  // namespace devsim
