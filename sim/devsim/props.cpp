// The system properties: getprop and setprop, and the release they name.
#include <cctype>
#include <cstdlib>
#include <string>

#include "devsim.h"

namespace devsim
{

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
    if (name.compare(0, 4, "ctl.") == 0) {
        if (control(name, value))
            return 0;
        error("setprop: failed to set property '" + name + "' to '" + value + "'\n");
        return 1;
    }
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

std::string prop(const std::string &name)
{
    std::string v;
    read_file(path_of("props/" + name), v);
    return v;
}

// As facts/releases.py's api_level: ro.build.version.sdk where it is a
// number, else the release's own; a preview build (a code word for its
// release) is the newest.
int api_level()
{
    int rel = release();
    std::string sdk = prop("ro.build.version.sdk");
    if (rel == 99)
        return 99;
    if (!sdk.empty() && sdk.find_first_not_of("0123456789") == std::string::npos)
        return atoi(sdk.c_str());
    return rel < 13 ? rel + 19 : rel + 20;
}

int release()
{
    std::string v;
    read_file(path_of("props/ro.build.version.release"), v);
    // A preview build names itself by a code word: the newest line set.
    return isdigit(static_cast<unsigned char>(v.c_str()[0])) ? atoi(v.c_str()) : 99;
}

}  // namespace devsim
