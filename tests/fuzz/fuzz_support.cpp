/*
 * Gives the fuzz entries a scratch directory and plain POSIX file access. EnterWorkDir makes one
 * private directory per process on first use and moves into a subdirectory of it, so relative
 * names given to the other helpers resolve there. Files stay from one input to the next, until a
 * normal exit removes the tree.
 */
#include "fuzz_support.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>

namespace corva::fuzz {
namespace {

std::string& PrivateDir() {
  static std::string dir;
  return dir;
}

void RemovePrivateDir() {
  std::error_code ignored;
  if (!PrivateDir().empty()) std::filesystem::remove_all(PrivateDir(), ignored);
}

const std::string& EnsurePrivateDir() {
  std::string& dir = PrivateDir();
  if (!dir.empty()) return dir;
  const char* tmp = std::getenv("TMPDIR");
  for (const char* base : {"/dev/shm", tmp, "/tmp"}) {
    if (base == nullptr || *base == '\0') continue;
    std::string pattern = std::string(base) + "/corva-fuzz-XXXXXX";
    // mkdtemp replaces the X's in place, so pattern then holds the real path.
    if (mkdtemp(pattern.data()) != nullptr) {
      dir = pattern;
      // Registered after the static string is constructed, so it runs before that string is
      // destroyed; an abort skips it and leaves the directory.
      std::atexit(RemovePrivateDir);
      return dir;
    }
  }
  std::fprintf(stderr, "no temporary directory can be made\n");
  std::abort();
}

}  // namespace

void EnterWorkDir(const char* name) {
  const std::string path = EnsurePrivateDir() + "/" + name;
  // Succeeds on repeat runs, which saves the mkdir.
  if (chdir(path.c_str()) == 0) return;
  if ((mkdir(path.c_str(), 0700) != 0 && errno != EEXIST) || chdir(path.c_str()) != 0) {
    std::fprintf(stderr, "cannot enter %s\n", path.c_str());
    std::abort();
  }
}

// A file that cannot be opened reads as empty, and a read error keeps the bytes so far.
std::vector<uint8_t> ReadWholeFile(const char* path) {
  std::vector<uint8_t> bytes;
  const int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return bytes;
  uint8_t chunk[16384];
  for (;;) {
    const ssize_t got = read(fd, chunk, sizeof chunk);
    if (got < 0 && errno == EINTR) continue;
    if (got <= 0) break;
    bytes.insert(bytes.end(), chunk, chunk + got);
  }
  close(fd);
  return bytes;
}

int WriteWholeFile(const char* path, const uint8_t* data, size_t size) {
  const int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
  if (fd < 0) return 0;
  // size counts down what is left, so a short write continues at the next byte and an empty input
  // yields 1.
  while (size > 0) {
    const ssize_t put = write(fd, data, size);
    if (put < 0 && errno == EINTR) continue;
    if (put <= 0) break;
    data += put;
    size -= static_cast<size_t>(put);
  }
  close(fd);
  return size == 0 ? 1 : 0;
}

std::vector<std::string> NamesStartingWith(const char* prefix) {
  std::vector<std::string> names;
  DIR* dir = opendir(".");
  if (dir == nullptr) return names;
  const size_t length = std::strlen(prefix);
  while (const dirent* entry = readdir(dir)) {
    if (std::strncmp(entry->d_name, prefix, length) == 0) names.emplace_back(entry->d_name);
  }
  closedir(dir);
  return names;
}

}  // namespace corva::fuzz
