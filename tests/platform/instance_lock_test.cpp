// The single-instance lock shared by corvatool and corvactl: its path, and that a second
// holder is refused until the first lets go.
#include "platform/instance_lock.h"

#include <sys/stat.h>
#include <unistd.h>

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
