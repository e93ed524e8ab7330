// kill -9 at random moments while the history is written: every time, the
// database passes PRAGMA integrity_check and holds every record whose commit
// was acknowledged, and at most the one being written besides. The count of
// kills is CORVA_HISTORY_KILLS (default 25; scripts/history_crash.sh runs 300).
#include <gtest/gtest.h>
#include <poll.h>
#include <signal.h>
#include <sqlite3.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <filesystem>
#include <random>
#include <string>
#include <thread>

#include "temp_dir.h"

namespace corva::store {
namespace {

constexpr int kDefaultKills = 25;
constexpr int kMaxDelayUs = 40000;  // opening and the first commits fall in this window too
constexpr int kFirstCommitTimeoutMs = 10000;

// Runs the writer, kills it `delayUs` after its start (or, with
// `afterFirstCommit`, after its first acknowledged commit, so that a loaded
// machine still kills it among its writes), and returns the number of
// records it acknowledged.
long RunAndKill(const std::string& path, int64_t firstTime, int delayUs, bool afterFirstCommit) {
  int fds[2];
  if (pipe(fds) != 0) return -1;
  const pid_t pid = fork();
  if (pid == 0) {
    dup2(fds[1], STDOUT_FILENO);
    close(fds[0]);
    close(fds[1]);
    const std::string time = std::to_string(firstTime);
    execl(HISTORY_CRASH_WRITER, HISTORY_CRASH_WRITER, path.c_str(), time.c_str(),
          static_cast<char*>(nullptr));
    _exit(127);
  }
  close(fds[1]);
  std::string out;
  char buffer[4096];
  if (afterFirstCommit) {
    pollfd p{fds[0], POLLIN, 0};
    while (out.find('\n') == std::string::npos && poll(&p, 1, kFirstCommitTimeoutMs) > 0) {
      const ssize_t n = read(fds[0], buffer, sizeof buffer);
      if (n <= 0) break;
      out.append(buffer, static_cast<size_t>(n));
    }
  }
  std::this_thread::sleep_for(std::chrono::microseconds(delayUs));
  kill(pid, SIGKILL);
  int status = 0;
  waitpid(pid, &status, 0);
  for (ssize_t n; (n = read(fds[0], buffer, sizeof buffer)) > 0;) {
    out.append(buffer, static_cast<size_t>(n));
  }
  close(fds[0]);
  // The last complete line is the last acknowledged commit.
  const size_t end = out.rfind('\n');
  if (end == std::string::npos) return 0;
  const size_t start = out.rfind('\n', end - 1);
  return std::stol(out.substr(start == std::string::npos ? 0 : start + 1, end));
}

struct Check {
  std::string integrity;
  long records = -1;
};

Check Inspect(const std::string& path) {
  Check c;
  sqlite3* db = nullptr;
  if (sqlite3_open(path.c_str(), &db) != SQLITE_OK) return c;
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db, "PRAGMA integrity_check", -1, &st, nullptr) == SQLITE_OK &&
      sqlite3_step(st) == SQLITE_ROW) {
    c.integrity = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
  }
  sqlite3_finalize(st);
  // A kill before the tables were made leaves a database without them.
  if (sqlite3_prepare_v2(db, "SELECT count(*) FROM scan", -1, &st, nullptr) == SQLITE_OK &&
      sqlite3_step(st) == SQLITE_ROW) {
    c.records = sqlite3_column_int64(st, 0);
  } else {
    c.records = 0;
  }
  sqlite3_finalize(st);
  sqlite3_close(db);
  return c;
}

class HistoryCrashTest : public testing::TempDirTest {};

TEST_F(HistoryCrashTest, KillNineDuringWritesLeavesAnIntactDatabase) {
  const char* env = std::getenv("CORVA_HISTORY_KILLS");
  const int kills = env != nullptr ? std::atoi(env) : kDefaultKills;
  const unsigned seed = static_cast<unsigned>(std::random_device{}());
  SCOPED_TRACE("seed " + std::to_string(seed));
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> delay(0, kMaxDelayUs);

  const std::string path = (dir_ / "history.sqlite").string();
  long kept = 0;  // records the database held after the last kill
  long killedMidway = 0;
  for (int i = 0; i < kills; ++i) {
    SCOPED_TRACE("kill " + std::to_string(i));
    const long acknowledged = RunAndKill(path, 1'800'000'000 + kept, delay(random), i % 2 == 1);
    ASSERT_GE(acknowledged, 0);
    const Check c = Inspect(path);
    ASSERT_EQ(c.integrity, "ok");
    // Every acknowledged commit is there; at most the one in flight besides.
    ASSERT_GE(c.records, kept + acknowledged);
    ASSERT_LE(c.records, kept + acknowledged + 1);
    if (c.records == kept + acknowledged + 1) ++killedMidway;
    kept = c.records;
  }
  std::printf("%d kills, %ld records kept, %ld committed but not yet acknowledged\n", kills, kept,
              killedMidway);
  EXPECT_GT(kept, 0) << "the writer never got to write";
}

}  // namespace
}  // namespace corva::store
