// What a directory tree holds, for comparing before and after: every entry
// (never followed through a symbolic link) with its type, mode, owner, link
// count and, for regular files, size and bytes; for links, their target.
#pragma once

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <map>
#include <string>

namespace corva::testsupport {

using TreeSnapshot = std::map<std::string, std::string>;

inline TreeSnapshot SnapshotTree(const std::filesystem::path& root) {
  TreeSnapshot entries;
  std::error_code ec;
  auto it = std::filesystem::recursive_directory_iterator(
      root, std::filesystem::directory_options::skip_permission_denied, ec);
  for (; !ec && it != std::filesystem::recursive_directory_iterator(); it.increment(ec)) {
    const std::string path = it->path().string();
    struct stat st {};
    if (lstat(path.c_str(), &st) != 0) continue;
    std::string what = std::to_string(st.st_mode) + " uid " + std::to_string(st.st_uid) +
                       " links " + std::to_string(st.st_nlink);
    if (S_ISREG(st.st_mode)) {
      std::ifstream in(path, std::ios::binary);
      what += " bytes " + std::string(std::istreambuf_iterator<char>(in), {});
    } else if (S_ISLNK(st.st_mode)) {
      what += " -> " + std::filesystem::read_symlink(path, ec).string();
    }
    entries[it->path().lexically_relative(root).string()] = what;
  }
  return entries;
}

}  // namespace corva::testsupport
