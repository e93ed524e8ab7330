// Runs each test in a fresh scratch working directory (tests/support), with
// a settings image of its own, all zero; the directory goes afterwards.
#pragma once

#include <gtest/gtest.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <csignal>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <vector>

#include "store/settings.h"
#include "support/scratch_dir.h"

namespace corva::store::testing {

using Bytes = std::vector<uint8_t>;

inline Bytes ReadFile(const char* name) {
  std::ifstream in(name, std::ios::binary);
  return Bytes(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}
inline void WriteFile(const char* name, const Bytes& bytes) {
  std::ofstream out(name, std::ios::binary | std::ios::trunc);
  out.write(reinterpret_cast<const char*>(bytes.data()),
            static_cast<std::streamsize>(bytes.size()));
}
inline void WriteFile(const char* name, const std::string& text) {
  WriteFile(name, Bytes(text.begin(), text.end()));
}

class TempDirTest : public ::testing::Test {
 protected:
  void SetUp() override {
    work_ = std::make_unique<corva::testsupport::ScratchWorkDir>("corva-store-test");
    ASSERT_TRUE(work_->ok());
    dir_ = work_->path();
  }
  void TearDown() override { work_.reset(); }

  // Names of everything in the working directory, sorted.
  std::vector<std::string> Entries() const {
    std::vector<std::string> names;
    for (const auto& entry : std::filesystem::directory_iterator(dir_)) {
      names.push_back(entry.path().filename().string());
    }
    std::sort(names.begin(), names.end());
    return names;
  }

  std::filesystem::path dir_;
  // A settings image of the test's own, all zero (on the heap: it is large),
  // and the profile the remote lookups act on.
  std::unique_ptr<SettingsImage> image_ = std::make_unique<SettingsImage>();
  SettingsImage& Settings = *image_;
  int CurrentAdapter = 0;
  AdapterProfile& CurrentProfile() { return Settings.profiles[CurrentAdapter]; }

 private:
  std::unique_ptr<corva::testsupport::ScratchWorkDir> work_;
};

// While alive, files of this process cannot grow beyond `limit` bytes: the disk
// seems full. Works for root too, which ignores directory permissions.
class FileSizeLimit {
 public:
  explicit FileSizeLimit(rlim_t limit) {
    getrlimit(RLIMIT_FSIZE, &saved_);
    oldHandler_ = std::signal(SIGXFSZ, SIG_IGN);
    rlimit lowered = saved_;
    lowered.rlim_cur = limit;
    active_ = setrlimit(RLIMIT_FSIZE, &lowered) == 0;
  }
  ~FileSizeLimit() {
    setrlimit(RLIMIT_FSIZE, &saved_);
    std::signal(SIGXFSZ, oldHandler_);
  }
  bool active() const { return active_; }

 private:
  rlimit saved_{};
  void (*oldHandler_)(int) = nullptr;
  bool active_ = false;
};

}  // namespace corva::store::testing
