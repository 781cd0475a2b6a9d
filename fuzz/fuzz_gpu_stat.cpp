// libFuzzer target: the GPU statistics lookup over any dump text and any
// package and field names.
#include <cstdint>
#include <cstdlib>
#include <cstring>

#include "velquor.h"

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size)
{
    if (size < 1)
        return 0;
    // First byte picks the field, then the package name up to a line feed,
    // then the dump.
    static const char *const fields[] = {"angleInUse", "createdVulkanSwapchain", "=", ""};
    const char *field = fields[data[0] % 4];
    const char *rest = reinterpret_cast<const char *>(data + 1);
    size_t rest_len = size - 1;
    const char *nl = static_cast<const char *>(memchr(rest, '\n', rest_len));
    size_t pkg_len = nl ? static_cast<size_t>(nl - rest) : rest_len;

    char *pkg = static_cast<char *>(malloc(pkg_len + 1));
    memcpy(pkg, rest, pkg_len);
    pkg[pkg_len] = '\0';
    size_t dump_len = nl ? rest_len - pkg_len - 1 : 0;
    char *dump = static_cast<char *>(malloc(dump_len + 1));
    if (dump_len)
        memcpy(dump, nl + 1, dump_len);
    dump[dump_len] = '\0';

    int value = -42;
    int result = gpu_stat_in_dump(dump, pkg, field, value);
    if (result == 1 && (value < 0 || value > 9))
        abort();
    if (result == -1 && value != -42)
        abort();
    if (result != 1 && result != -1)
        abort();
    free(dump);
    free(pkg);
    return 0;
}
