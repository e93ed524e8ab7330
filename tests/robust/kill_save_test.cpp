// Crash-safe saving, proven: a process saves the settings over and over and is
// killed with SIGKILL at random moments; after every kill wizard.data holds the
// whole of one of the two images it alternates between, never a mix or a cut,
// and the temporary files of interrupted saves do not pile up.
#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "save_images.h"
#include "store/settings.h"
#include "support/scratch_dir.h"

namespace corva::robust {
namespace {

using Bytes = std::vector<uint8_t>;

constexpr int kKills = 500;
constexpr int kMaxDelayUs = 3000;
constexpr int kStartTimeoutMs = 10000;
constexpr char kTempPrefix[] = "wizard.data.tmp-";

Bytes ReadFile(const std::filesystem::path& path) {
  Bytes bytes;
  const int fd = open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return bytes;
  struct stat info {};
  if (fstat(fd, &info) == 0) {
    bytes.resize(static_cast<size_t>(info.st_size));
    size_t got = 0;
    while (got < bytes.size()) {
      const ssize_t n = read(fd, bytes.data() + got, bytes.size() - got);
      if (n <= 0) break;
      got += static_cast<size_t>(n);
    }
    bytes.resize(got);
  }
  close(fd);
  return bytes;
}

class KillWhileSavingTest : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(scratch_.ok());
    dir_ = scratch_.path();
  }

  // Starts the saver in the test directory; its standard output is `ready_`.
  pid_t StartSaver() {
    int fds[2];
    if (pipe2(fds, O_CLOEXEC) != 0) return -1;
    const pid_t pid = fork();
    if (pid == 0) {
      if (chdir(dir_.c_str()) != 0 || dup2(fds[1], STDOUT_FILENO) < 0) _exit(5);
      execl(CORVA_SETTINGS_SAVER, CORVA_SETTINGS_SAVER, static_cast<char*>(nullptr));
      _exit(6);
    }
    close(fds[1]);
    ready_ = fds[0];
    return pid;
  }

  // True once the saver has loaded the file and begun saving.
  bool WaitReady() {
    pollfd p{ready_, POLLIN, 0};
    char byte;
    return poll(&p, 1, kStartTimeoutMs) == 1 && read(ready_, &byte, 1) == 1;
  }

  int TempFiles() const {
    int count = 0;
    for (const auto& entry : std::filesystem::directory_iterator(dir_)) {
      if (entry.path().filename().string().rfind(kTempPrefix, 0) == 0) ++count;
    }
    return count;
  }

  testsupport::ScratchDir scratch_{"corva-kill-test"};
  std::filesystem::path dir_;
  int ready_ = -1;
};

TEST_F(KillWhileSavingTest, FileIsAlwaysOneWholeImage) {
  static store::SettingsImage images[2];
  MakeSaveImage(0, images[0]);
  MakeSaveImage(1, images[1]);
  const Bytes encoded[2] = {EncodedImage(images[0]), EncodedImage(images[1])};
  ASSERT_NE(encoded[0], encoded[1]);
  ASSERT_NE(encoded[0].size(), sizeof(store::SettingsImage));  // 0x0A bytes are stored as two

  {
    std::ofstream out(dir_ / store::kSettingsFile, std::ios::binary);
    out.write(reinterpret_cast<const char*>(encoded[0].data()),
              static_cast<std::streamsize>(encoded[0].size()));
  }

  const unsigned seed = std::random_device{}();
  SCOPED_TRACE("random seed " + std::to_string(seed));
  std::mt19937 random(seed);
  std::uniform_int_distribution<int> delayUs(0, kMaxDelayUs);

  int seen[2] = {0, 0};
  int changes = 0;
  int last = 0;
  for (int kill = 0; kill < kKills; ++kill) {
    const pid_t pid = StartSaver();
    ASSERT_GT(pid, 0);
    const bool ready = WaitReady();
    if (ready) std::this_thread::sleep_for(std::chrono::microseconds(delayUs(random)));
    ::kill(pid, SIGKILL);
    int status = 0;
    waitpid(pid, &status, 0);
    close(ready_);

    ASSERT_TRUE(ready) << "kill " << kill << ": the saver did not start; exit status "
                       << (WIFEXITED(status) ? WEXITSTATUS(status) : -1)
                       << " (3: it loaded neither image)";
    ASSERT_TRUE(WIFSIGNALED(status) && WTERMSIG(status) == SIGKILL) << "kill " << kill;

    const Bytes file = ReadFile(dir_ / store::kSettingsFile);
    const int which = file == encoded[0] ? 0 : (file == encoded[1] ? 1 : -1);
    ASSERT_NE(which, -1) << "kill " << kill << ": wizard.data is neither whole image ("
                         << file.size() << " bytes; the images take " << encoded[0].size()
                         << " and " << encoded[1].size() << ")";
    ++seen[which];
    if (which != last) ++changes;
    last = which;
    // An interrupted save may leave its temporary file; the next start removes it.
    ASSERT_LE(TempFiles(), 1) << "kill " << kill;
  }

  // The kills fell between saves in both directions, not only inside the first one.
  EXPECT_GT(seen[0], 0);
  EXPECT_GT(seen[1], 0);
  EXPECT_GT(changes, 0);
  std::printf("%d kills: image A %d times, image B %d times, %d changes\n", kKills, seen[0],
              seen[1], changes);
}

}  // namespace
}  // namespace corva::robust
