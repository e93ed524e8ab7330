#include "cli/process_metrics.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

#include <charconv>
#include <cstdlib>
#include <string_view>
#include <vector>

namespace corva::cli {
namespace {

// Fields of /proc/self/stat counted from the one after the command's ')':
// state is field 3 of proc(5), so field N is at index N - 3.
constexpr size_t kUtime = 14 - 3;
constexpr size_t kStime = 15 - 3;
constexpr size_t kStartTime = 22 - 3;
constexpr size_t kVsize = 23 - 3;
constexpr size_t kRss = 24 - 3;
constexpr size_t kStatMaxBytes = 4096;

std::string Number(double value) {
  char buffer[64];
  const auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
  return ec == std::errc() ? std::string(buffer, end) : "NaN";
}

double Seconds(clockid_t clock) {
  timespec ts{};
  clock_gettime(clock, &ts);
  return static_cast<double>(ts.tv_sec) + static_cast<double>(ts.tv_nsec) / 1e9;
}

void Family(std::string& out, const char* name, const char* type, const char* help, double value) {
  out += std::string("# HELP ") + name + " " + help + "\n# TYPE " + name + " " + type + "\n" +
         name + " " + Number(value) + "\n";
}

}  // namespace

ProcessStats ReadProcessStats() {
  ProcessStats s;
  const int fd = open("/proc/self/stat", O_RDONLY | O_CLOEXEC);
  if (fd < 0) return s;
  std::string text(kStatMaxBytes, '\0');
  const ssize_t n = read(fd, text.data(), text.size());
  close(fd);
  if (n <= 0) return s;
  text.resize(static_cast<size_t>(n));
  const size_t paren = text.rfind(')');
  if (paren == std::string::npos) return s;
  std::vector<std::string_view> fields;
  std::string_view rest = std::string_view(text).substr(paren + 1);
  while (!rest.empty()) {
    const size_t start = rest.find_first_not_of(" \n");
    if (start == std::string_view::npos) break;
    rest.remove_prefix(start);
    const size_t end = rest.find_first_of(" \n");
    fields.push_back(rest.substr(0, end));
    rest = end == std::string_view::npos ? std::string_view() : rest.substr(end);
  }
  if (fields.size() <= kRss) return s;
  const auto number = [&](size_t i) {
    uint64_t v = 0;
    std::from_chars(fields[i].data(), fields[i].data() + fields[i].size(), v);
    return v;
  };
  const auto ticks = static_cast<double>(sysconf(_SC_CLK_TCK));
  const auto page = static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
  s.cpuSeconds = static_cast<double>(number(kUtime) + number(kStime)) / ticks;
  // The start is given in ticks since boot: Unix time now less the time
  // since boot (no need for /proc/stat, hidden from the service).
  s.startTime = Seconds(CLOCK_REALTIME) - Seconds(CLOCK_BOOTTIME) +
                static_cast<double>(number(kStartTime)) / ticks;
  s.virtualBytes = number(kVsize);
  s.residentBytes = number(kRss) * page;
  if (DIR* d = opendir("/proc/self/fd")) {
    int count = 0;
    while (const dirent* e = readdir(d)) {
      if (e->d_name[0] != '.') ++count;
    }
    closedir(d);
    s.openFds = count - 1;  // less the directory's own descriptor
  }
  rlimit files{};
  getrlimit(RLIMIT_NOFILE, &files);
  s.maxFds = files.rlim_cur == RLIM_INFINITY ? 0 : static_cast<double>(files.rlim_cur);
  s.ok = true;
  return s;
}

std::string RenderProcessMetrics(const ProcessStats& s) {
  std::string out;
  if (!s.ok) return out;
  Family(out, "process_cpu_seconds_total", "counter",
         "Total user and system CPU time spent in seconds.", s.cpuSeconds);
  if (s.openFds >= 0) {
    Family(out, "process_open_fds", "gauge", "Number of open file descriptors.", s.openFds);
  }
  if (s.maxFds > 0) {
    Family(out, "process_max_fds", "gauge", "Maximum number of open file descriptors.", s.maxFds);
  }
  Family(out, "process_resident_memory_bytes", "gauge", "Resident memory size in bytes.",
         static_cast<double>(s.residentBytes));
  Family(out, "process_virtual_memory_bytes", "gauge", "Virtual memory size in bytes.",
         static_cast<double>(s.virtualBytes));
  Family(out, "process_start_time_seconds", "gauge",
         "Start time of the process since unix epoch in seconds.", s.startTime);
  return out;
}

}  // namespace corva::cli
