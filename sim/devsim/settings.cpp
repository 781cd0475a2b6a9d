// The settings provider's shell command: get, put, delete and list, refused
// as the provider refuses a caller without the right.
#include <sys/stat.h>
#include <unistd.h>

#include <cstring>
#include <string>

#include "devsim.h"

namespace devsim
{

namespace
{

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

// The provider's words changed with the releases: Android 10's shell
// command opens with "Security exception:", 11 on with the command that
// failed, and 14 words the denial as a list of permissions. Some makers
// refuse the adb shell user the same way (see settings_refused).
int permission_denial(const std::string &verb)
{
    int rel = release();
    std::string denial = rel >= 14 ? "Permission denial, must have one of: "
                                     "[android.permission.WRITE_SECURE_SETTINGS]"
                                   : "Permission denial: writing to settings requires:"
                                     "android.permission.WRITE_SECURE_SETTINGS";
    std::string head = rel <= 10 ? "Security exception: " + denial + "\n\n"
                                 : "Exception occurred while executing '" + verb + "':\n";
    error(head + "java.lang.SecurityException: " + denial +
          "\n"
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

}  // namespace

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

}  // namespace devsim
