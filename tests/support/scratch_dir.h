// Scratch directories for tests: a fresh private directory under $TMPDIR (or
// /tmp), removed with everything in it when the object goes, even when a test
// took the write or search permission off a directory inside it.
//
//   testsupport::ScratchDir dir("corva-store-test");
//   ASSERT_TRUE(dir.ok());
//   std::ofstream(dir.File("wizard.data")) << ...;
//
//   testsupport::ScratchWorkDir work("corva-engine-test");  // also the working directory
#pragma once

#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <system_error>

namespace corva::testsupport {

class ScratchDir {
 public:
  explicit ScratchDir(const std::string& prefix) {
    const char* tmp = std::getenv("TMPDIR");
    std::string pattern =
        std::string(tmp != nullptr && *tmp != '\0' ? tmp : "/tmp") + "/" + prefix + "-XXXXXX";
    if (mkdtemp(pattern.data()) != nullptr) path_ = pattern;
  }
  ~ScratchDir() { Remove(); }
  ScratchDir(const ScratchDir&) = delete;
  ScratchDir& operator=(const ScratchDir&) = delete;

  // False when the directory could not be made.
  bool ok() const { return !path_.empty(); }
  const std::filesystem::path& path() const { return path_; }
  std::string str() const { return path_.string(); }
  std::string File(const std::string& name) const { return (path_ / name).string(); }

 private:
  void Remove() {
    if (path_.empty()) return;
    namespace fs = std::filesystem;
    std::error_code ec;
    // Give every directory its owner's rights back first, top down.
    fs::permissions(path_, fs::perms::owner_all, fs::perm_options::add, ec);
    for (auto it = fs::recursive_directory_iterator(
             path_, fs::directory_options::skip_permission_denied, ec);
         !ec && it != fs::recursive_directory_iterator(); it.increment(ec)) {
      if (it->is_directory(ec) && !it->is_symlink(ec)) {
        fs::permissions(it->path(), fs::perms::owner_all, fs::perm_options::add, ec);
      }
    }
    fs::remove_all(path_, ec);
    path_.clear();
  }

  std::filesystem::path path_;
};

// A scratch directory that is the process's working directory while it lives;
// the previous working directory comes back when it goes.
class ScratchWorkDir {
 public:
  explicit ScratchWorkDir(const std::string& prefix) : dir_(prefix) {
    old_ = std::filesystem::current_path();
    if (dir_.ok()) std::filesystem::current_path(dir_.path());
  }
  ~ScratchWorkDir() {
    std::error_code ec;
    std::filesystem::current_path(old_, ec);
  }
  ScratchWorkDir(const ScratchWorkDir&) = delete;
  ScratchWorkDir& operator=(const ScratchWorkDir&) = delete;

  bool ok() const { return dir_.ok(); }
  const std::filesystem::path& path() const { return dir_.path(); }

 private:
  std::filesystem::path old_;
  ScratchDir dir_;  // removed after the destructor's body has left it
};

}  // namespace corva::testsupport
