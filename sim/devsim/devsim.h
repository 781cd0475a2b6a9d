// What the simulated device's parts share: the state folder they read and
// write, and each tool's entry point. See main.cpp for the folder's layout.
#ifndef VQR_SIM_DEVSIM_H
#define VQR_SIM_DEVSIM_H

#include <string>
#include <vector>

namespace devsim
{

// The state folder (state.cpp).
void set_state_dir(const char *dir);
std::string path_of(const std::string &rel);
bool read_file(const std::string &path, std::string &out);
bool write_file(const std::string &path, const std::string &data, bool append = false);
bool exists(const std::string &path);
std::vector<std::string> sorted_names(const std::string &rel);
bool plain_name(const std::string &name);
std::string hex(const std::string &s);
void print(const std::string &s);
void error(const std::string &s);
void cat(const std::string &path);
void record_call(const std::string &tool, int argc, char **argv);
void wait_if_asked(const std::string &tool);

// The release the device's properties name, and its API level (props.cpp).
int release();
int api_level();
std::string prop(const std::string &name);

// The installed packages' words (apps.cpp).
bool has_word(const std::string &pkg, const std::string &word);

// The shell's user and init's services (services.cpp).
int uid();
bool control(const std::string &verb, const std::string &service);
bool compositor_answers();
void advance_restart();

// The GPU statistics service's records (gpu_stats.cpp).
std::string with_record(const std::string &dump, const std::string &record);
void load_driver(const std::string &pkg, const std::string &how);

// The tools, each as its own main.
int getprop(int argc, char **argv);
int setprop(int argc, char **argv);
int settings(int argc, char **argv);
int am(int argc, char **argv);
int monkey(int argc, char **argv);
int dumpsys(int argc, char **argv);
int pm(int argc, char **argv);
int id(int argc, char **argv);
int su(int argc, char **argv);
int pidof(int argc, char **argv);
int stop(int argc, char **argv);
int start(int argc, char **argv);

}  // namespace devsim

#endif
