/*
 * Replaces a file through a temporary one: begin creates it, writes append to it, and commit
 * renames it over the target. The caller's struct carries the descriptor, the paths and a lasting
 * failure flag from call to call. A separate sweep deletes leftovers by their name pattern.
 */
#include "store/atomic_file.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace corva::store {
namespace {

constexpr mode_t kOwnerOnly = S_IRUSR | S_IWUSR;
constexpr char kTempSuffix[] = ".tmp-";
constexpr size_t kTempUnique = 6;  // the XXXXXX that mkostemp fills

void Discard(AtomicFile& file) {
  // Commit has already closed the descriptor when the rename fails, hence the test.
  if (file.fd >= 0) close(file.fd);
  file.fd = -1;
  unlink(file.tempPath);
}

// The directory part of `path` ("." for a plain name) into `out`.
void DirectoryOf(const char* path, char (&out)[PATH_MAX]) {
  const char* slash = std::strrchr(path, '/');
  if (slash == nullptr) {
    std::snprintf(out, sizeof out, ".");
  } else if (slash == path) {
    // Cutting "/x" at its slash would leave an empty path, so the root is named here.
    std::snprintf(out, sizeof out, "/");
  } else {
    std::snprintf(out, sizeof out, "%.*s", static_cast<int>(slash - path), path);
  }
}

// Makes the rename itself durable; a failure here loses nothing that was there before.
void SyncDirectoryOf(const char* target) {
  char path[PATH_MAX];
  DirectoryOf(target, path);
  const int dir = open(path, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (dir < 0) return;
  fsync(dir);
  close(dir);
}

}  // namespace

int BeginAtomicFile(AtomicFile& file, const char* target) {
  file.fd = -1;
  file.failed = 0;
  // Only the pointer is kept, so the string must stay valid until the commit.
  file.target = target;
  const int n =
      std::snprintf(file.tempPath, sizeof file.tempPath, "%s%sXXXXXX", target, kTempSuffix);
  if (n < 0 || static_cast<size_t>(n) >= sizeof file.tempPath) return 0;
  file.fd = mkostemp(file.tempPath, O_CLOEXEC);
  if (file.fd < 0) return 0;
  if (fchmod(file.fd, kOwnerOnly) != 0) {
    Discard(file);
    return 0;
  }
  return 1;
}

void WriteAtomicFile(AtomicFile& file, const uint8_t* data, size_t length) {
  while (!file.failed && length > 0) {
    const ssize_t written = write(file.fd, data, length);
    if (written > 0) {
      // After a short write, say 60 of 100 bytes, the loop goes on with the other 40.
      data += written;
      length -= static_cast<size_t>(written);
    } else if (written < 0 && errno == EINTR) {
      continue;
    } else {
      file.failed = 1;
    }
  }
}

int CommitAtomicFile(AtomicFile& file) {
  if (file.fd < 0) return 0;
  // The flush comes before the rename, so that a crash cannot leave the target's name on content
  // that never reached the disk.
  if (file.failed || fsync(file.fd) != 0) {
    Discard(file);
    return 0;
  }
  const int closed = close(file.fd);
  file.fd = -1;
  if (closed != 0 || rename(file.tempPath, file.target) != 0) {
    Discard(file);
    return 0;
  }
  SyncDirectoryOf(file.target);
  return 1;
}

void RemoveStaleAtomicFiles(const char* target) {
  char dirPath[PATH_MAX];
  DirectoryOf(target, dirPath);
  const char* slash = std::strrchr(target, '/');
  const char* base = slash == nullptr ? target : slash + 1;
  char prefix[PATH_MAX];
  const int n = std::snprintf(prefix, sizeof prefix, "%s%s", base, kTempSuffix);
  if (n < 0 || static_cast<size_t>(n) >= sizeof prefix) return;
  DIR* dir = opendir(dirPath);
  if (dir == nullptr) return;
  while (const dirent* entry = readdir(dir)) {
    // For plc.log the prefix "plc.log.tmp-" has 12 characters, so only names of 18 characters that
    // start with it are removed.
    if (std::strncmp(entry->d_name, prefix, static_cast<size_t>(n)) == 0 &&
        std::strlen(entry->d_name) == static_cast<size_t>(n) + kTempUnique) {
      unlinkat(dirfd(dir), entry->d_name, 0);
    }
  }
  closedir(dir);
}

}  // namespace corva::store
