// Micro benchmarks: one GPU statistics lookup (capture of the dump plus the
// record search) on dumps of realistic layout, and the package list
// operations at their bounds.
#include <benchmark/benchmark.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>

#include "velquor.h"

namespace
{

// One record of the dump text; swapchain sets both the device and the swapchain line, extensions
// the number of words in the device list.
std::string app_record(const std::string &pkg, int angle, int swapchain, int extensions)
{
    std::string r = "appPackageName = " + pkg +
                    "\ndriverVersionCode = 0\ncpuVulkanInUse = 0\nfalsePrerotation = 0\n"
                    "gles1InUse = 0\nangleInUse = " +
                    std::to_string(angle) +
                    "\ncreatedGlesContext = 1\ncreatedVulkanDevice = " + std::to_string(swapchain) +
                    "\ncreatedVulkanSwapchain = " + std::to_string(swapchain) +
                    "\nvulkanApiVersion = 0x0\nvulkanDeviceFeaturesEnabled = 0x0\n"
                    "glDriverLoadingTime: 32 29 30\nangleDriverLoadingTime:\nvkDriverLoadingTime:\n"
                    "vulkanInstanceExtensions: 0x1 0x2\nvulkanDeviceExtensions:";
    for (int i = 0; i < extensions; i++) {
        char word[16];
        // Eleven characters and a NUL fit in word. The count stays at 139 or below, so the sum
        // never overflows an int and keeps eight digits.
        snprintf(word, sizeof word, " 0x%08x", 0x3b9b2bd8 + 97 * i);
        r += word;
    }
    return r + "\nvulkanEngineNames: Unity,\n\n";
}

// Filler apps first, the wanted package's record last, about size bytes.
std::string make_dump(size_t size)
{
    std::string dump;
    // A filler record holds 40 to 139 extension words of 11 bytes and about 420 bytes of other
    // text, so it stays below 2000 and no filler passes size. Adding to dump.size(), not
    // subtracting from size, keeps a small size from wrapping around; it yields the wanted record
    // alone.
    for (int i = 0; dump.size() + 2000 < size; i++)
        dump += app_record("com.filler.app" + std::to_string(i), 0, i % 3 == 0, 40 + i % 100);
    dump += app_record("com.wanted.game", 1, 0, 8);
    return dump;
}

// Owns the file at path from construction to scope end. A copy would unlink the same path twice,
// so keep it a local.
struct dump_file {
    char path[64];
    explicit dump_file(size_t size)
    {
        snprintf(path, sizeof path, "/tmp/vqr_bench_dump_%d_%zu", static_cast<int>(getpid()), size);
        FILE *fp = fopen(path, "wb");
        std::string d = make_dump(size);
        fwrite(d.data(), 1, d.size(), fp);
        fclose(fp);
    }
    ~dump_file()
    {
        unlink(path);
    }
};

void BM_CaptureAndLookup(benchmark::State &state)
{
    // Built before the loop, so writing the file is not timed.
    dump_file file(static_cast<size_t>(state.range(0)));
    std::string cmd = std::string("cat ") + file.path + " 2>/dev/null";
    for (auto _ : state) {
        char *dump = capture_output(cmd.c_str());
        int value = 0;
        benchmark::DoNotOptimize(gpu_stat_in_dump(dump, "com.wanted.game", "angleInUse", value));
        // The caller owns the captured buffer; each pass frees its own.
        free(dump);
    }
    // Counts the size asked for; the real dump can be some 1500 bytes shorter or 450 longer.
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
BENCHMARK(BM_CaptureAndLookup)->Arg(100 << 10)->Arg(1 << 20)->Unit(benchmark::kMicrosecond);

void BM_LookupInCapturedDump(benchmark::State &state)
{
    std::string dump = make_dump(static_cast<size_t>(state.range(0)));
    for (auto _ : state) {
        int value = 0;
        benchmark::DoNotOptimize(
            gpu_stat_in_dump(dump.c_str(), "com.wanted.game", "createdVulkanSwapchain", value));
    }
    state.SetBytesProcessed(state.iterations() * state.range(0));
}
// Doubles from 64 KiB to 1 MiB, five sizes, to show how the search time grows with the dump.
BENCHMARK(BM_LookupInCapturedDump)
    ->RangeMultiplier(2)
    ->Range(64 << 10, 1 << 20)
    ->Unit(benchmark::kMicrosecond);

// Ends only because list_append cuts the last item to fit, which brings the length to exactly
// LIST_MAX; item must not be empty.
void fill_list(pkg_list &l, const char *item)
{
    list_clear(l);
    while (strlen(l.text) < LIST_MAX)
        list_append(l, item);
}

void BM_ListAppendUntilFull(benchmark::State &state)
{
    pkg_list l;
    for (auto _ : state) {
        fill_list(l, "com.example.game");
        benchmark::DoNotOptimize(l.text[0]);
    }
}
BENCHMARK(BM_ListAppendUntilFull);

void BM_ListFill683Items(benchmark::State &state)
{
    pkg_list src;
    fill_list(src, "p");
    pkg_list dst;
    for (auto _ : state) {
        // "angle" and its comma take six bytes against two for "p", so dst reaches the bound long
        // before src runs out of items.
        list_fill(src, "angle", dst);
        benchmark::DoNotOptimize(dst.text[0]);
    }
}
BENCHMARK(BM_ListFill683Items);

void BM_ListCountAndIterateFull(benchmark::State &state)
{
    pkg_list l;
    fill_list(l, "a");
    for (auto _ : state) {
        // Counting on from list_count keeps both results in use.
        int n = list_count(l);
        list_iter it;
        list_iter_start(it, l);
        for (const char *item = list_iter_next(it); item; item = list_iter_next(it))
            n++;
        benchmark::DoNotOptimize(n);
    }
}
BENCHMARK(BM_ListCountAndIterateFull);

}  // namespace

BENCHMARK_MAIN();
