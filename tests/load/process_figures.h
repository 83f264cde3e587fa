#pragma once
// What a running process holds, from /proc: its threads, its open
// descriptors and its resident memory. The load tests compare the service's
// figures after a flood with its idle ones.

#include <sys/types.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>

struct ProcessFigures {
  long threads = -1;
  long descriptors = -1;
  long rss_kib = -1;
};

inline long EntriesIn(const std::string& folder) {
  std::error_code gone;
  long count = 0;
  for (auto it = std::filesystem::directory_iterator(folder, gone); !gone && it != std::filesystem::directory_iterator();
       it.increment(gone))
    ++count;
  return gone ? -1 : count;
}

inline ProcessFigures FiguresOf(pid_t pid) {
  const std::string proc = "/proc/" + std::to_string(pid);
  ProcessFigures figures;
  figures.threads = EntriesIn(proc + "/task");
  figures.descriptors = EntriesIn(proc + "/fd");
  std::ifstream status(proc + "/status");
  for (std::string line; std::getline(status, line);)
    if (line.rfind("VmRSS:", 0) == 0) figures.rss_kib = std::stol(line.substr(6));
  return figures;
}

inline std::string Describe(const ProcessFigures& f) {
  return std::to_string(f.threads) + " threads, " + std::to_string(f.descriptors) + " descriptors, " +
         std::to_string(f.rss_kib) + " KiB resident";
}

// Waits (up to the timeout) until threads and descriptors are within one of
// the idle counts again, for what is still winding down; the figures then.
inline ProcessFigures SettledFigures(pid_t pid, const ProcessFigures& idle, std::chrono::milliseconds timeout) {
  const auto within_one = [](long now, long then) { return now >= then - 1 && now <= then + 1; };
  const auto deadline = std::chrono::steady_clock::now() + timeout;
  ProcessFigures now = FiguresOf(pid);
  while (!(within_one(now.threads, idle.threads) && within_one(now.descriptors, idle.descriptors)) &&
         std::chrono::steady_clock::now() < deadline) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    now = FiguresOf(pid);
  }
  return now;
}
