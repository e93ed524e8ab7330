// The all-thread capability check, in a child process that holds
// capabilities (the tests run as root in CI): a thread started before the
// drop keeps them, and the check finds it; once that thread has ended, the
// process is clean.
#include <sys/wait.h>
#include <unistd.h>

#include <condition_variable>
#include <cstdio>
#include <mutex>
#include <string>
#include <thread>

#include <gtest/gtest.h>

#include "platform/privileges.h"

namespace corva::platform {
namespace {

constexpr int kSkipped = 77;

// What the child found, one character per step: '1' as expected, '0' not.
int Child(int out) {
  if (!HoldsCapabilities()) return kSkipped;
  std::mutex m;
  std::condition_variable cv;
  bool done = false;
  std::thread early([&] {
    std::unique_lock lock(m);
    cv.wait(lock, [&] { return done; });
  });
  std::string problem;
  std::string found;
  found += DropAllCapabilities() ? '1' : '0';  // the calling thread's sets are empty
  found += !NoThreadHoldsCapabilities(&problem) ? '1' : '0';
  found += problem.find("CapPrm") != std::string::npos ? '1' : '0';
  {
    std::lock_guard lock(m);
    done = true;
  }
  cv.notify_all();
  early.join();
  problem.clear();
  found += NoThreadHoldsCapabilities(&problem) ? '1' : '0';
  found += "\n" + problem;
  if (write(out, found.data(), found.size()) < 0) return 1;
  return 0;
}

TEST(Privileges, EveryThreadIsCheckedAfterTheDrop) {
  int fds[2];
  ASSERT_EQ(pipe(fds), 0);
  const pid_t pid = fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    close(fds[0]);
    _exit(Child(fds[1]));
  }
  close(fds[1]);
  char buffer[512] = {};
  const ssize_t n = read(fds[0], buffer, sizeof buffer - 1);
  close(fds[0]);
  int status = 0;
  ASSERT_EQ(waitpid(pid, &status, 0), pid);
  ASSERT_TRUE(WIFEXITED(status));
  if (WEXITSTATUS(status) == kSkipped) GTEST_SKIP() << "the tests hold no capability to drop";
  ASSERT_EQ(WEXITSTATUS(status), 0);
  ASSERT_GT(n, 0);
  const std::string found(buffer, static_cast<size_t>(n));
  EXPECT_EQ(found.substr(0, 4), "1111") << "drop, thread found, CapPrm named, clean after:\n"
                                        << found;
}

}  // namespace
}  // namespace corva::platform
