// The activity manager, monkey, the package manager and dumpsys: starting and
// stopping apps, listing packages, and printing the services' dumps.
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <string>

#include "devsim.h"

namespace devsim
{

// Whether a package has the word in its line of the installed packages.
bool has_word(const std::string &pkg, const std::string &word)
{
    std::string text;
    read_file(path_of("packages/" + pkg), text);
    size_t at = 0;
    while (at < text.size()) {
        size_t end = text.find('\n', at);
        if (end == std::string::npos)
            end = text.size();
        if (text.compare(at, end - at, word) == 0)
            return true;
        at = end + 1;
    }
    return false;
}

namespace
{

// How a started app behaves, or "" when it is not installed.
std::string launch_of(const std::string &pkg)
{
    std::string how;
    if (!plain_name(pkg) || !read_file(path_of("launch/" + hex(pkg)), how))
        return "";
    return how.substr(0, how.find('\n'));
}

// A start on a locked phone leaves the app behind the lock screen, where it
// makes no GL surface and so loads no driver.
void start_app(const std::string &pkg)
{
    if (!exists(path_of("locked")))
        load_driver(pkg, launch_of(pkg));
}

// am start -n PACKAGE/ACTIVITY: any activity of an app that starts is taken
// to exist; a leading dot stands for the package, as in the manifest.
int am_start(int argc, char **argv)
{
    std::string component;
    for (int i = 2; i + 1 < argc; i++)
        if (strcmp(argv[i], "-n") == 0)
            component = argv[i + 1];
    size_t slash = component.find('/');
    if (slash == std::string::npos) {
        error("Error: Activity not started, unable to resolve Intent\n");
        return 255;
    }
    std::string pkg = component.substr(0, slash), activity = component.substr(slash + 1);
    print("Starting: Intent { cmp=" + component + " }\n");
    std::string how = launch_of(pkg);
    if (how.empty() || how == "none") {
        if (!activity.empty() && activity[0] == '.')
            activity = pkg + activity;
        error("Error type 3\nError: Activity class {" + pkg + "/" + activity +
              "} does not exist.\n");
        return 255;
    }
    start_app(pkg);
    return 0;
}


// Where the package's base APK is: a user's app in a random-looking folder
// of /data/app, a system app under /product/app.
std::string apk_path(const std::string &pkg)
{
    if (!has_word(pkg, "user")) {
        std::string name = pkg.substr(pkg.rfind('.') + 1);
        return "/product/app/" + name + "/" + name + ".apk";
    }
    static const char b64[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    unsigned long long h = 5381;
    for (unsigned char c : pkg)
        h = h * 33 + c;
    std::string a, b;
    for (int i = 0; i < 22; i++) {
        h = h * 6364136223846793005ULL + 1442695040888963407ULL;
        a += b64[(h >> 58) & 63];
        b += b64[(h >> 52) & 63];
    }
    return "/data/app/~~" + a + "==/" + pkg + "-" + b + "==/base.apk";
}

// The current user's games, as the game service lists them from Android 13;
// 12 has the service but lists nothing.
int dump_games()
{
    int rel = release();
    if (rel < 12) {
        error("Can't find service: game\n");
        return 0;
    }
    if (rel < 13)
        return 0;
    print("*Dump GameManagerService*\n");
    for (const auto &pkg : sorted_names("packages")) {
        if (!has_word(pkg, "game"))
            continue;
        if (has_word(pkg, "modes"))
            print("\n[Name:" + pkg + " Modes: {2=[Game Mode:2,Scaling:0.7,Use Angle:" +
                  (has_word(pkg, "angle_mode") ? "true" : "false") +
                  ",Fps:60,Loading Boost Duration:-1]}]\n");
        else
            print(" No intervention found for package " + pkg + "\n");
    }
    return 0;
}

}  // namespace

// A device without physical HOME, BACK and MENU keys (on-screen
// navigation) makes monkey refuse any event mix that holds system keys, as
// its default one does (2.0%), before it injects anything.
int monkey(int argc, char **argv)
{
    std::string pkg;
    std::string syskeys = "2.0";
    for (int i = 1; i < argc; i++) {
        print(std::string("  bash arg: ") + argv[i] + "\n");
        if (strcmp(argv[i], "-p") == 0 && i + 1 < argc)
            pkg = argv[i + 1];
        if (strcmp(argv[i], "--pct-syskeys") == 0 && i + 1 < argc)
            syskeys = argv[i + 1];
    }
    std::string how = launch_of(pkg);
    if (how.empty() || how == "none") {
        error("** No activities found to run, monkey aborted.\n");
        return 252;
    }
    if (exists(path_of("no_system_keys")) && strtod(syskeys.c_str(), nullptr) > 0) {
        if (syskeys.find('.') == std::string::npos)
            syskeys += ".0";
        error("** SYS_KEYS has no physical keys but with factor " + syskeys + "%.\n");
        return 251;
    }
    start_app(pkg);
    print(
        "Events injected: 1\n## Network stats: elapsed time=31ms (0ms mobile, 0ms wifi, "
        "31ms not connected)\n");
    return 0;
}

int am(int argc, char **argv)
{
    if (argc >= 2 && strcmp(argv[1], "start") == 0)
        return am_start(argc, argv);
    if (argc < 2 || strcmp(argv[1], "force-stop") != 0) {
        error("Error: unknown command '" + std::string(argc > 1 ? argv[1] : "") + "'\n");
        return 255;
    }
    int i = 2;
    if (i + 1 < argc && strcmp(argv[i], "--user") == 0)
        i += 2;
    if (i >= argc) {
        error("Error: no package specified\n");
        return 255;
    }
    std::string record;
    std::string dump;
    std::string stop_file = path_of("on_stop/" + hex(argv[i]));
    if (read_file(stop_file, record) && read_file(path_of("gpu.txt"), dump)) {
        write_file(path_of("gpu.txt"), with_record(dump, record));
        unlink(stop_file.c_str());
    }
    return 0;
}

int pm(int argc, char **argv)
{
    std::string verb = argc > 1 ? argv[1] : "";
    if (verb == "path" && argc == 3) {
        if (!plain_name(argv[2]) || !exists(path_of("packages/" + std::string(argv[2]))))
            return 1;
        print("package:" + apk_path(argv[2]) + "\n");
        return 0;
    }
    if (verb == "list" && argc > 2 && strcmp(argv[2], "packages") == 0) {
        bool user_only = false;
        std::string filter;
        for (int i = 3; i < argc; i++) {
            if (strcmp(argv[i], "-3") == 0) {
                user_only = true;
            } else if (argv[i][0] == '-') {
                error("Error: Unknown option: " + std::string(argv[i]) + "\n");
                return 255;
            } else {
                filter = argv[i];
            }
        }
        for (const auto &pkg : sorted_names("packages"))
            if ((!user_only || has_word(pkg, "user")) && pkg.find(filter) != std::string::npos)
                print("package:" + pkg + "\n");
        return 0;
    }
    error("Error: unknown command '" + verb + "'\n");
    return 255;
}

int dumpsys(int argc, char **argv)
{
    std::string service = argc > 1 ? argv[1] : "";
    if (service == "SurfaceFlinger" && compositor_answers()) {
        cat(path_of("surfaceflinger.txt"));
        return 0;
    }
    if (service == "game")
        return dump_games();
    if (service == "gpu" && exists(path_of("gpu.txt"))) {
        cat(path_of("gpu.txt"));
        return 0;
    }
    if (service == "gfxinfo") {
        cat(path_of("gfxinfo.txt"));
        return 0;
    }
    error("Can't find service: " + service + "\n");
    return 0;
}

}  // namespace devsim
