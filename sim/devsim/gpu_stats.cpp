// The GPU statistics service's app records: the lines each release prints,
// the record an app's first start writes, and how a start or a stop updates
// the dump.
#include <algorithm>
#include <cstdint>
#include <string>
#include <vector>

#include "devsim.h"

namespace devsim
{

namespace
{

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

// The app's word in the ANGLE pair: Android splits the pair at commas
// without trimming, takes the exact words, and ignores the pair whole
// ("ignored") when the lists differ in length; "default" where unlisted.
std::string pair_word(const std::string &pkg)
{
    std::string pkgs, values;
    bool has_pkgs = read_file(path_of("settings/global/angle_gl_driver_selection_pkgs"), pkgs);
    bool has_values = read_file(path_of("settings/global/angle_gl_driver_selection_values"),
                                values);
    std::vector<std::string> p, v;
    if (has_pkgs)
        p = split_commas(pkgs);
    if (has_values)
        v = split_commas(values);
    if (p.size() != v.size())
        return "ignored";
    for (size_t i = 0; i < p.size(); i++)
        if (p[i] == pkg)
            return v[i] == "angle" || v[i] == "native" ? v[i] : "default";
    return "default";
}

// angle_gl_driver_all_angle: 10 and 11 compare the text with "1"; from 12
// it is read as a number, as Java's Integer.parseInt reads one.
bool all_angle_on(int api)
{
    std::string v;
    if (!read_file(path_of("settings/global/angle_gl_driver_all_angle"), v))
        return false;
    if (api < 31)
        return v == "1";
    size_t at = !v.empty() && (v[0] == '+' || v[0] == '-') ? 1 : 0;
    if (at == v.size() || v.find_first_not_of("0123456789", at) != std::string::npos)
        return false;
    size_t first = v.find_first_not_of('0', at);
    return v[0] != '-' && first != std::string::npos && v.compare(first, std::string::npos, "1") == 0;
}

// Whether Android gives the app ANGLE, by the rules of facts/angle.py
// (decide), which tests/sim/test_starts.py holds this to: no ANGLE before
// 10; on 16 ro.hardware.egl=angle first; angle_gl_driver_all_angle; the
// pair; where it says default (or, on 12L, native), the game mode from 12L
// to 14. (Before 16 a system driver that is ANGLE loads as the native one.)
// Up to 13 ANGLE loads only from an ANGLE package (the simulated 14 is from
// QPR3, whose system ANGLE serves where no package does).
bool angle_chosen(const std::string &pkg)
{
    int api = api_level();
    if (api < 29 || (api <= 33 && exists(path_of("no_angle_package"))))
        return false;
    if (api >= 36 && prop("ro.hardware.egl") == "angle")
        return true;
    if (all_angle_on(api))
        return true;
    std::string word = pair_word(pkg);
    if (word == "angle")
        return true;
    bool asked = word != "native" || api == 32;
    return asked && api >= 32 && api <= 34 && has_word(pkg, "modes") &&
           has_word(pkg, "angle_mode");
}

// The record lines of each release, as sim/gpu_stats.py prints them (its
// APP_LINES): tests/sim/test_starts.py holds a first start's record here
// against gpu_stats.py's on every release.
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
}  // namespace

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

}  // namespace devsim
