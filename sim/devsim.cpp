// Simulated Android shell tools: getprop, setprop, settings, am, monkey,
// dumpsys and pm in one program, chosen by the name it is started under. The
// device's state lives in the directory named by VQR_SIM_DIR:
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
//                              is game), "modes" (game modes are set for it)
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
//   calls                      every call: argc, nice value, then the tool
//                              name and its arguments, each NUL-terminated
#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <string>
#include <vector>

namespace
{

std::string state_dir;

std::string path_of(const std::string &rel)
{
    return state_dir + "/" + rel;
}

bool read_file(const std::string &path, std::string &out)
{
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    out.clear();
    char buf[65536];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0)
        out.append(buf, static_cast<size_t>(n));
    close(fd);
    return true;
}

bool write_file(const std::string &path, const std::string &data, bool append = false)
{
    int fd =
        open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC | (append ? O_APPEND : O_TRUNC), 0644);
    if (fd < 0)
        return false;
    bool ok = write(fd, data.data(), data.size()) == static_cast<ssize_t>(data.size());
    close(fd);
    return ok;
}

bool exists(const std::string &path)
{
    return access(path.c_str(), F_OK) == 0;
}

void write_all(int fd, const std::string &data)
{
    size_t off = 0;
    while (off < data.size()) {
        ssize_t n = write(fd, data.data() + off, data.size() - off);
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return;
        off += static_cast<size_t>(n);
    }
}

void print(const std::string &s)
{
    write_all(1, s);
}

void error(const std::string &s)
{
    write_all(2, s);
}

void cat(const std::string &path)
{
    int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return;
    char buf[65536];
    ssize_t n;
    while ((n = read(fd, buf, sizeof buf)) > 0) {
        ssize_t off = 0;
        while (off < n) {
            ssize_t w = write(1, buf + off, static_cast<size_t>(n - off));
            if (w <= 0) {
                close(fd);
                return;
            }
            off += w;
        }
    }
    close(fd);
}

// Keys and property names become file names; anything that could climb out
// of the state directory is refused as the real tools would refuse it.
bool plain_name(const std::string &name)
{
    return !name.empty() && name.find('/') == std::string::npos && name != "." && name != "..";
}

std::string hex(const std::string &s)
{
    static const char digits[] = "0123456789abcdef";
    std::string out;
    for (unsigned char c : s) {
        out += digits[c >> 4];
        out += digits[c & 15];
    }
    return out;
}

void record_call(const std::string &tool, int argc, char **argv)
{
    std::string rec = std::to_string(argc) + '\0';
    errno = 0;
    rec += std::to_string(getpriority(PRIO_PROCESS, 0)) + '\0';
    rec += tool + '\0';
    for (int i = 1; i < argc; i++)
        rec += std::string(argv[i]) + '\0';
    write_file(path_of("calls"), rec, true);
}

void wait_if_asked(const std::string &tool)
{
    std::string ms;
    if (!read_file(path_of("delay_ms/" + tool), ms))
        return;
    long n = strtol(ms.c_str(), nullptr, 10);
    struct timespec ts = {n / 1000, (n % 1000) * 1000000L};
    nanosleep(&ts, nullptr);
}

// The entries of a state folder, sorted, as the tools list them.
std::vector<std::string> sorted_names(const std::string &rel)
{
    std::vector<std::string> names;
    if (DIR *d = opendir(path_of(rel).c_str())) {
        while (struct dirent *e = readdir(d))
            if (e->d_name[0] != '.')
                names.emplace_back(e->d_name);
        closedir(d);
    }
    std::sort(names.begin(), names.end());
    return names;
}

int getprop(int argc, char **argv)
{
    if (argc == 1) {
        for (const auto &name : sorted_names("props")) {
            std::string value;
            read_file(path_of("props/" + name), value);
            print("[" + name + "]: [" + value + "]\n");
        }
        return 0;
    }
    std::string value;
    if (!plain_name(argv[1]) || !read_file(path_of("props/" + std::string(argv[1])), value))
        value = argc > 2 ? argv[2] : "";
    print(value + "\n");
    return 0;
}

int setprop(int argc, char **argv)
{
    if (argc != 3) {
        error("usage: setprop NAME VALUE\n\nSets an Android system property.\n");
        return 1;
    }
    std::string name = argv[1];
    std::string value = argv[2];
    bool read_only = name.compare(0, 3, "ro.") == 0;
    bool refused = exists(path_of("setprop_fails")) || !plain_name(name) ||
                   (!read_only && value.size() >= 92) ||
                   (read_only && exists(path_of("props/" + name)));
    if (refused || !write_file(path_of("props/" + name), value)) {
        error("setprop: failed to set property '" + name + "' to '" + value + "'\n");
        return 1;
    }
    return 0;
}

int settings_usage(const std::string &why)
{
    error("java.lang.IllegalArgumentException: " + why +
          "\n\tat com.android.providers.settings.SettingsService$MyShellCommand.onCommand\n");
    return 255;
}

// A caller without WRITE_SECURE_SETTINGS (an app's own user) gets the
// provider's exception on standard error and a non-zero status.
bool write_refused(const std::string &key)
{
    std::string refused;
    if (!read_file(path_of("settings_refused"), refused))
        return false;
    size_t at = 0;
    while (at < refused.size()) {
        size_t end = refused.find('\n', at);
        if (end == std::string::npos)
            end = refused.size();
        std::string line = refused.substr(at, end - at);
        if (line == "*" || line == key)
            return true;
        at = end + 1;
    }
    return false;
}

int permission_denial(const std::string &verb)
{
    error("Exception occurred while executing '" + verb +
          "':\n"
          "java.lang.SecurityException: Permission denial: writing to settings requires:"
          "android.permission.WRITE_SECURE_SETTINGS\n"
          "\tat com.android.providers.settings.SettingsProvider.enforceWritePermission"
          "(SettingsProvider.java:2313)\n"
          "\tat com.android.providers.settings.SettingsProvider.mutateGlobalSetting"
          "(SettingsProvider.java:1479)\n"
          "\tat com.android.providers.settings.SettingsService$MyShellCommand.onCommand"
          "(SettingsService.java:262)\n");
    return 255;
}

// Every key of the namespace as KEY=VALUE, sorted, as the provider prints
// them; a value holding a line feed runs on over the next lines.
int settings_list(const std::string &ns)
{
    if (ns != "global" && ns != "system" && ns != "secure")
        return settings_usage("Invalid namespace '" + ns + "'");
    std::string how;
    if (read_file(path_of("settings_list"), how) && how == "fails") {
        error("cmd: Can't find service: settings\n");
        return 20;
    }
    if (how == "empty")
        return 0;
    for (const auto &key : sorted_names("settings/" + ns)) {
        std::string value;
        read_file(path_of("settings/" + ns + "/" + key), value);
        print(key + "=" + value + "\n");
    }
    return 0;
}

int settings(int argc, char **argv)
{
    int i = 1;
    if (i + 1 < argc && strcmp(argv[i], "--user") == 0)
        i += 2;
    if (argc - i == 2 && strcmp(argv[i], "list") == 0)
        return settings_list(argv[i + 1]);
    if (argc - i < 3)
        return settings_usage("Invalid arguments");
    std::string verb = argv[i];
    std::string ns = argv[i + 1];
    std::string key = argv[i + 2];
    if (ns != "global" && ns != "system" && ns != "secure")
        return settings_usage("Invalid namespace '" + ns + "'");
    if (!plain_name(key))
        return settings_usage("Invalid key");
    mkdir(path_of("settings").c_str(), 0755);
    mkdir(path_of("settings/" + ns).c_str(), 0755);
    std::string file = path_of("settings/" + ns + "/" + key);
    if (verb == "get") {
        std::string value;
        print(read_file(file, value) ? value + "\n" : std::string("null\n"));
        return 0;
    }
    if ((verb == "put" || verb == "delete") && write_refused(key))
        return permission_denial(verb);
    if (verb == "put") {
        if (argc - i < 4)
            return settings_usage("Invalid arguments");
        write_file(file, argv[i + 3]);
        return 0;
    }
    if (verb == "delete") {
        bool had = unlink(file.c_str()) == 0;
        print(had ? "Deleted 1 rows\n" : "Deleted 0 rows\n");
        return 0;
    }
    return settings_usage("Invalid command: " + verb);
}

// The service keys its records by package and driver version: a record
// whose first two lines match one in the dump replaces it where it stands,
// any other is added after the last record.
std::string with_record(const std::string &dump, const std::string &record)
{
    size_t key_end = record.find('\n', record.find('\n') + 1);
    if (key_end != std::string::npos) {
        std::string key = record.substr(0, key_end + 1);
        for (size_t at = dump.find(key); at != std::string::npos; at = dump.find(key, at + 1)) {
            if (at != 0 && dump[at - 1] != '\n')
                continue;
            size_t end = dump.find("\n\n", at);
            end = end == std::string::npos ? dump.size() : end + 2;
            return dump.substr(0, at) + record + dump.substr(end);
        }
    }
    size_t work = dump.find("GPU work information");
    if (work != std::string::npos && (work == 0 || dump[work - 1] == '\n'))
        return dump.substr(0, work) + record + dump.substr(work);
    return dump + record;
}

// As Java's String.split(","): a text without a comma is one word, and
// empty words at the end are dropped.
std::vector<std::string> split_commas(const std::string &s)
{
    std::vector<std::string> out;
    size_t at = 0;
    for (;;) {
        size_t comma = s.find(',', at);
        out.push_back(s.substr(at, comma == std::string::npos ? std::string::npos : comma - at));
        if (comma == std::string::npos)
            break;
        at = comma + 1;
    }
    while (out.size() > 1 && out.back().empty())
        out.pop_back();
    if (out.size() == 1 && out[0].empty() && !s.empty())
        out.clear();
    return out;
}

// Android splits the pair at commas without trimming, takes only the exact
// word "angle", and ignores the pair whole when the lists differ in length.
bool angle_chosen(const std::string &pkg)
{
    std::string pkgs, values;
    if (!read_file(path_of("settings/global/angle_gl_driver_selection_pkgs"), pkgs) ||
        !read_file(path_of("settings/global/angle_gl_driver_selection_values"), values))
        return false;
    std::vector<std::string> p = split_commas(pkgs), v = split_commas(values);
    if (p.size() != v.size())
        return false;
    for (size_t i = 0; i < p.size(); i++)
        if (p[i] == pkg)
            return v[i] == "angle";
    return false;
}

int release()
{
    std::string v;
    read_file(path_of("props/ro.build.version.release"), v);
    // A preview build names itself by a code word: the newest line set.
    return isdigit(static_cast<unsigned char>(v.c_str()[0])) ? atoi(v.c_str()) : 99;
}

// The record lines of each release, as sim/dumps.py prints them.
struct RecordLine {
    const char *name;
    int since;
    bool list;
};
constexpr RecordLine record_lines[] = {
    {"appPackageName", 10, false},
    {"driverVersionCode", 10, false},
    {"cpuVulkanInUse", 10, false},
    {"falsePrerotation", 11, false},
    {"gles1InUse", 11, false},
    {"angleInUse", 13, false},
    {"createdGlesContext", 14, false},
    {"createdVulkanDevice", 14, false},
    {"createdVulkanSwapchain", 14, false},
    {"vulkanApiVersion", 14, false},
    {"vulkanDeviceFeaturesEnabled", 14, false},
    {"glDriverLoadingTime", 10, true},
    {"angleDriverLoadingTime", 10, true},
    {"vkDriverLoadingTime", 10, true},
    {"vulkanInstanceExtensions", 14, true},
    {"vulkanDeviceExtensions", 14, true},
    {"vulkanEngineNames", 15, true},
};

// An app's first start since the statistics were collected: a record with
// nothing loaded yet. From 14 a Vulkan UI renderer shows in every app's record.
std::string new_record(const std::string &pkg, int rel)
{
    std::string gfx;
    read_file(path_of("gfxinfo.txt"), gfx);
    bool ui_vulkan = rel >= 14 && gfx.find("Pipeline=Skia (Vulkan)") != std::string::npos;
    std::string out;
    for (const RecordLine &l : record_lines) {
        if (rel < l.since)
            continue;
        std::string name = l.name, value = "0";
        if (name == "appPackageName")
            value = pkg;
        else if (name == "vulkanApiVersion")
            value = ui_vulkan ? "0x403000" : "0x0";
        else if (name == "vulkanDeviceFeaturesEnabled")
            value = ui_vulkan ? "0x2f7e3c1" : "0x0";
        else if (name == "createdVulkanDevice")
            value = ui_vulkan ? "1" : "0";
        if (!l.list)
            out += name + " = " + value + "\n";
        else if (ui_vulkan && name == "vulkanInstanceExtensions")
            out += name + ": 0x4ae4c11 0x9d1b3e07 0x1c53e1a2\n";
        else if (ui_vulkan && name == "vulkanDeviceExtensions")
            out += name + ": 0x6d0c45b9 0xe2a8f3c4 0x3b7f9a10 0x80c1d2e5\n";
        else if (ui_vulkan && name == "vulkanEngineNames")
            out += name + ": android framework,\n";
        else
            out += name + ":\n";
    }
    return out + "\n";
}

// Sets a "name = value" line of a record, where the release prints it.
void set_field(std::string &record, const std::string &name, const std::string &value)
{
    size_t at = record.find("\n" + name + " = ");
    if (at == std::string::npos)
        return;
    size_t start = at + 1 + name.size() + 3;
    record.replace(start, record.find('\n', start) - start, value);
}

// Adds a loading time to a list line; a full list takes nothing more.
void add_time(std::string &record, const std::string &name, const std::string &pkg, int rel)
{
    size_t at = record.find("\n" + name + ":");
    if (at == std::string::npos)
        return;
    size_t end = record.find('\n', at + 1);
    std::string line = record.substr(at + 1, end - at - 1);
    long items = std::count(line.begin(), line.end(), ' ');
    if (items >= (rel >= 14 ? 16 : 50))
        return;
    // Seeded by what is loaded, so a dump is the same on every run.
    uint64_t h = 14695981039346656037ull;
    for (unsigned char c : name + pkg + std::to_string(items))
        h = (h ^ c) * 1099511628211ull;
    record.insert(end, " " + std::to_string(8000000 + h % 87000000));
}

// A start loads the app's GLES driver as the ANGLE pair says and updates its
// record of the system driver (ANGLE shares it) in place; the flags say what
// happened at any start since the collection, so none is ever cleared.
void load_driver(const std::string &pkg, const std::string &how)
{
    std::string dump;
    if (!read_file(path_of("gpu.txt"), dump))
        return;
    int rel = release();
    std::string key = "appPackageName = " + pkg + "\ndriverVersionCode = 0\n";
    std::string record;
    size_t at = dump.find(key);
    while (at != std::string::npos && at != 0 && dump[at - 1] != '\n')
        at = dump.find(key, at + 1);
    if (at == std::string::npos) {
        record = new_record(pkg, rel);
    } else {
        size_t end = dump.find("\n\n", at);
        record = dump.substr(at, end == std::string::npos ? std::string::npos : end + 2 - at);
    }
    bool angle = how == "angle" && angle_chosen(pkg);
    if (angle)
        set_field(record, "angleInUse", "1");
    add_time(record, angle ? "angleDriverLoadingTime" : "glDriverLoadingTime", pkg, rel);
    set_field(record, "createdGlesContext", "1");
    if (record.find("\ncreatedVulkanDevice = 1\n") != std::string::npos)
        add_time(record, "vkDriverLoadingTime", pkg, rel);
    write_file(path_of("gpu.txt"), with_record(dump, record));
}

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

int monkey(int argc, char **argv)
{
    std::string pkg;
    for (int i = 1; i < argc; i++) {
        print(std::string("  bash arg: ") + argv[i] + "\n");
        if (strcmp(argv[i], "-p") == 0 && i + 1 < argc)
            pkg = argv[i + 1];
    }
    std::string how = launch_of(pkg);
    if (how.empty() || how == "none") {
        error("** No activities found to run, monkey aborted.\n");
        return 252;
    }
    start_app(pkg);
    print(
        "Events injected: 1\n## Network stats: elapsed time=31ms (0ms mobile, 0ms wifi, "
        "31ms not connected)\n");
    return 0;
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
            print("\n[Name:" + pkg +
                  " Modes: {2=[Game Mode:2,Scaling:0.7,Use Angle:false,Fps:60,"
                  "Loading Boost Duration:-1]}]\n");
        else
            print(" No intervention found for package " + pkg + "\n");
    }
    return 0;
}

int dumpsys(int argc, char **argv)
{
    std::string service = argc > 1 ? argv[1] : "";
    if (service == "SurfaceFlinger") {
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

}  // namespace

int main(int argc, char **argv)
{
    const char *dir = getenv("VQR_SIM_DIR");
    if (!dir || !*dir) {
        fprintf(stderr, "devsim: VQR_SIM_DIR is not set\n");
        return 127;
    }
    state_dir = dir;
    const char *slash = strrchr(argv[0], '/');
    std::string tool = slash ? slash + 1 : argv[0];

    record_call(tool, argc, argv);
    wait_if_asked(tool);
    if (tool == "getprop")
        return getprop(argc, argv);
    if (tool == "setprop")
        return setprop(argc, argv);
    if (tool == "settings")
        return settings(argc, argv);
    if (tool == "am")
        return am(argc, argv);
    if (tool == "monkey")
        return monkey(argc, argv);
    if (tool == "dumpsys")
        return dumpsys(argc, argv);
    if (tool == "pm")
        return pm(argc, argv);
    fprintf(stderr, "devsim: unknown tool %s\n", tool.c_str());
    return 127;
}
