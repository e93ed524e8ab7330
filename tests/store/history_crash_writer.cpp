// Appends records of 16 stations to the history given as argument, one
// transaction each, for ever, and after each commit writes the number of
// records it has committed as one line to standard output. The crash test
// kills it at random moments.
#include <unistd.h>

#include <cstdio>
#include <string>

#include "store/history.h"

int main(int argc, char** argv) {
  if (argc != 3) {
    std::fprintf(stderr, "usage: history_crash_writer DATABASE FIRST-TIME\n");
    return 2;
  }
  corva::store::HistoryStore store;
  std::string error;
  if (!store.Open(argv[1], corva::store::HistoryStore::Mode::kWrite, &error)) {
    std::fprintf(stderr, "%s\n", error.c_str());
    return 1;
  }
  int64_t time = std::stoll(argv[2]);
  for (long n = 1;; ++n, ++time) {
    corva::store::HistoryRecord r;
    r.time = time;
    r.event = "cycle";
    r.interface = "corva0";
    r.deviceMac = {0x02, 0x50, 0x4c, 0, 0, 1};
    r.qualityText = "Link Quality: Excellent";
    for (uint8_t s = 0; s < 16; ++s) {
      corva::store::HistoryStation st;
      st.mac = {0x02, 0x50, 0x4c, 0, 1, s};
      if (s != 3) st.rate = 100.0 + s + static_cast<double>(n % 7);
      r.stations.push_back(st);
    }
    if (!store.Append(r, &error)) {
      std::fprintf(stderr, "%s\n", error.c_str());
      return 1;
    }
    char line[32];
    const int len = std::snprintf(line, sizeof line, "%ld\n", n);
    if (write(STDOUT_FILENO, line, static_cast<size_t>(len)) != len) return 1;
  }
}
