#pragma once
// A process and everything it started, as /proc shows it: the threads' context switches, the
// CPU time, the proportional set size and the distinct physical pages resident in the tree.
#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "base/result.h"

namespace velorin::bench {

struct TreeProcess {
  pid_t pid = 0;
  std::string name;
};

// `root` and its descendants.
std::vector<TreeProcess> tree_of(pid_t root);

struct ThreadCount {
  std::string name;       // "process/thread"
  uint64_t switches = 0;  // voluntary and involuntary
};

struct TreeSample {
  std::map<pid_t, ThreadCount> threads;  // by thread id
  uint64_t cpu_ticks = 0;                // user and system time of every process, in clock ticks
};

TreeSample sample_tree(const std::vector<TreeProcess>& tree);

// Context switches per second between two samples: every thread that exists at the end counts
// what it made since the start (or since it began). The busiest thread goes to `busiest`.
double switches_per_second(const TreeSample& from, const TreeSample& to, double seconds,
                           std::string* busiest = nullptr);
// CPU between two samples, as a percentage of one core.
double cpu_percent(const TreeSample& from, const TreeSample& to, double seconds);

// One process's share of the tree's distinct pages.
struct ProcessMemory {
  std::string name;
  double resident_mib = 0;  // distinct pages it maps
  double own_mib = 0;       // of those, the pages no other process of the tree maps
  // Its mappings (a file's name, or "[heap]", "[anon]", ...) by distinct resident pages, the
  // largest first, a few only.
  std::vector<std::pair<std::string, double>> largest;
};

struct TreeMemory {
  double pss_mib = 0;
  double distinct_mib = 0;  // physical pages resident in any process of the tree, each once
  std::map<std::string, double> pss_by_name;
  std::vector<ProcessMemory> processes;  // in the tree's order
};

// Needs the right to read page frame numbers (root): without it `distinct_mib` is 0.
TreeMemory tree_memory(const std::vector<TreeProcess>& tree);

// A program started under a private HOME in the current desktop session, with every HTTP proxy
// variable pointing at `proxy` (so nothing leaves the machine); stopped, with whatever it
// started, and its HOME removed when this goes.
class SpawnedProgram {
 public:
  SpawnedProgram() = default;
  ~SpawnedProgram();
  SpawnedProgram(const SpawnedProgram&) = delete;
  SpawnedProgram& operator=(const SpawnedProgram&) = delete;

  struct Options {
    std::string program;
    std::vector<std::string> args;
    std::string proxy;
    // The program's own settings and key, as for a user who has set it up.
    bool set_up_velorin = false;
    // Held to these cores (taskset), when not empty.
    std::vector<int> cores;
    bool pipe_stdin = false;   // standard input from write_line()
    bool pipe_stdout = false;  // standard output through read_line()
  };
  Status<> start(const Options& options);

  pid_t pid() const { return pid_; }
  // CLOCK_MONOTONIC in ns just before the program's process was made.
  long long started_ns() const { return started_ns_; }
  bool running();
  std::string log() const;
  // One line of standard output, waiting up to `limit_ms`.
  std::optional<std::string> read_line(int limit_ms);
  bool write_line(const std::string& line);
  void stop();

 private:
  std::filesystem::path home_;
  std::filesystem::path log_;
  pid_t pid_ = -1;
  long long started_ns_ = 0;
  int stdin_ = -1;
  int stdout_ = -1;
  std::string pending_;
};

}  // namespace velorin::bench
