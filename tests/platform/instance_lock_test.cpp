// The single-instance lock shared by corvatool and corvactl: its path, and that a second
// holder is refused until the first lets go.
#include "platform/instance_lock.h"

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>

#include <gtest/gtest.h>

#include "support/scratch_dir.h"

namespace corva::platform {
namespace {

class InstanceLockTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(scratch_.ok());
    dir_ = scratch_.str();
    const char* old = std::getenv("XDG_RUNTIME_DIR");
    hadRuntime_ = old != nullptr;
    if (old) oldRuntime_ = old;
  }
  void TearDown() override {
    if (hadRuntime_) {
      setenv("XDG_RUNTIME_DIR", oldRuntime_.c_str(), 1);
    } else {
      unsetenv("XDG_RUNTIME_DIR");
    }
  }
  testsupport::ScratchDir scratch_{"corvactl-lock"};
  std::string dir_;
  bool hadRuntime_ = false;
  std::string oldRuntime_;
};

TEST_F(InstanceLockTest, PathFollowsTheRuntimeDirectory) {
  const std::string uid = std::to_string(getuid());
  setenv("XDG_RUNTIME_DIR", dir_.c_str(), 1);
  EXPECT_EQ(InstanceLockPath(), dir_ + "/corvatool-" + uid + ".lock");
  setenv("XDG_RUNTIME_DIR", "", 1);
  EXPECT_EQ(InstanceLockPath(), "/tmp/corvatool-" + uid + ".lock");
  setenv("XDG_RUNTIME_DIR", "run/user", 1);  // relative: not a runtime directory
  EXPECT_EQ(InstanceLockPath(), "/tmp/corvatool-" + uid + ".lock");
  unsetenv("XDG_RUNTIME_DIR");
  EXPECT_EQ(InstanceLockPath(), "/tmp/corvatool-" + uid + ".lock");
}

TEST_F(InstanceLockTest, SecondHolderIsRefusedUntilTheFirstReleases) {
  const std::string path = dir_ + "/corvatool.lock";
  InstanceLock first;
  ASSERT_EQ(first.Acquire(path), InstanceLock::Result::kAcquired);
  struct stat st {};
  ASSERT_EQ(stat(path.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // flock belongs to the open file, so a second open in this process is a
  // second holder just as another process would be.
  InstanceLock second;
  EXPECT_EQ(second.Acquire(path), InstanceLock::Result::kHeld);
  EXPECT_FALSE(second.held());

  first.Release();
  EXPECT_EQ(second.Acquire(path), InstanceLock::Result::kAcquired);
}

// The holder says who it is in the lock file; a later start shows only a
// number and a plain program name from it, whatever else the file holds.
TEST_F(InstanceLockTest, ALaterStartLearnsTheHoldersPidAndProgram) {
  const std::string path = dir_ + "/corvatool.lock";
  InstanceLock first;
  ASSERT_EQ(first.Acquire(path), InstanceLock::Result::kAcquired);
  InstanceLock second;
  ASSERT_EQ(second.Acquire(path), InstanceLock::Result::kHeld);
  EXPECT_EQ(second.LastHolder().pid, static_cast<long>(getpid()));
  EXPECT_EQ(second.LastHolder().program, program_invocation_short_name);
  first.Release();

  struct Case {
    std::string text;  // what the holder's file holds
    long pid;
    std::string program;
  };
  const Case cases[] = {
      {"4242 corvactl\n", 4242, "corvactl"},
      {"", 0, ""},  // a holder that has not written yet
      {"4242 corvactl", 0, ""},
      {"4242 corva\x1b[2Jctl\n", 0, ""},  // escape sequences are never shown
      {"-1 corvactl\n", 0, ""},
      {"12x corvactl\n", 0, ""},
      {"99999999999 corvactl\n", 0, ""},
      {"4242 " + std::string(40, 'a') + "\n", 0, ""},
      {"4242 corvactl\n4343 corvatool\n", 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    const std::string planted = dir_ + "/planted.lock";
    std::FILE* f = std::fopen(planted.c_str(), "w");
    ASSERT_NE(f, nullptr);
    std::fwrite(c.text.data(), 1, c.text.size(), f);
    std::fclose(f);
    const int fd = open(planted.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(flock(fd, LOCK_EX | LOCK_NB), 0);
    InstanceLock later;
    EXPECT_EQ(later.Acquire(planted), InstanceLock::Result::kHeld);
    EXPECT_EQ(later.LastHolder().pid, c.pid);
    EXPECT_EQ(later.LastHolder().program, c.program);
    close(fd);
    unlink(planted.c_str());
  }
}

TEST_F(InstanceLockTest, UnusablePaths) {
  const std::string target = dir_ + "/elsewhere";
  const std::string link = dir_ + "/planted.lock";
  ASSERT_EQ(symlink(target.c_str(), link.c_str()), 0);
  const std::string cases[] = {
      dir_ + "/missing/corvatool.lock",  // no such directory
      link,                              // a symbolic link is never followed
  };
  for (const std::string& path : cases) {
    InstanceLock lock;
    std::string error;
    EXPECT_EQ(lock.Acquire(path, &error), InstanceLock::Result::kUnavailable) << path;
    EXPECT_NE(error.find(path), std::string::npos) << error;
  }
  EXPECT_FALSE(std::filesystem::exists(target));
}

}  // namespace
}  // namespace corva::platform
