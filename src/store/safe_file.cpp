// Opening files without following links, blocking or being led to another
// user's file.
#include "store/safe_file.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstring>

namespace corva::store {
namespace {

// Given to open for a new file and to fchmod for an existing one, whose mode open leaves alone.
constexpr mode_t kOwnerOnly = S_IRUSR | S_IWUSR;
constexpr size_t kReadChunk = 8192;
constexpr unsigned char kFirstPrintable = 0x20;
constexpr unsigned char kDelete = 0x7F;

// A signal can interrupt open before it succeeds, which is no reason to refuse the file. The mode
// counts only together with O_CREAT.
int OpenRetrying(const char* path, int flags, mode_t mode) {
  int fd;
  do {
    fd = open(path, flags, mode);
  } while (fd < 0 && errno == EINTR);
  return fd;
}

std::string KindOf(mode_t mode) {
  if (S_ISDIR(mode)) return "it is a directory";
  if (S_ISFIFO(mode)) return "it is a FIFO";
  if (S_ISCHR(mode) || S_ISBLK(mode)) return "it is a device file";
  if (S_ISSOCK(mode)) return "it is a socket";
  return "it is not a regular file";
}

// Back to blocking reads and writes once the file is known to be regular.
void ClearNonBlocking(int fd) {
  // If the flags cannot be read, the descriptor is left as it is.
  const int flags = fcntl(fd, F_GETFL);
  if (flags >= 0) fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
}

}  // namespace

// Under O_NOFOLLOW, open reports a link in the last path component as ELOOP, whose standard text
// would puzzle a user.
std::string OpenErrorReason(int error) {
  if (error == ELOOP) return "it is a symbolic link, which is not followed";
  if (error == EISDIR) return "it is a directory";
  return std::strerror(error);
}

// The kind is checked on the open descriptor, so the file checked is the file read, even if the
// name changes meanwhile. O_NONBLOCK keeps a FIFO without a writer from hanging the open. On
// kOpened the caller must close the descriptor; on kMissing `reason` is not set.
ReadOpen OpenForReading(const char* path, int* fd, std::string* reason) {
  *fd = OpenRetrying(path, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, 0);
  if (*fd < 0) {
    if (errno == ENOENT) return ReadOpen::kMissing;
    *reason = OpenErrorReason(errno);
    return ReadOpen::kRefused;
  }
  struct stat st {};
  const bool statted = fstat(*fd, &st) == 0;
  if (!statted || !S_ISREG(st.st_mode)) {
    *reason = statted ? KindOf(st.st_mode) : std::strerror(errno);
    // Closed only after the reason is built, since close can change errno.
    close(*fd);
    *fd = -1;
    return ReadOpen::kRefused;
  }
  ClearNonBlocking(*fd);
  return ReadOpen::kOpened;
}

// A failure at opening leaves `text` untouched; a later one can leave part of the file in it.
ReadOpen ReadSmallFile(const char* path, size_t limit, std::string* text, std::string* reason) {
  int fd = -1;
  const ReadOpen opened = OpenForReading(path, &fd, reason);
  if (opened != ReadOpen::kOpened) return opened;
  text->clear();
  char chunk[kReadChunk];
  for (;;) {
    const ssize_t got = read(fd, chunk, sizeof chunk);
    if (got < 0 && errno == EINTR) continue;
    if (got < 0) {
      *reason = std::strerror(errno);
      close(fd);
      return ReadOpen::kRefused;
    }
    if (got == 0) break;
    // Counts the bytes really read, so a file that grows meanwhile is caught too. A limit of 65536
    // accepts exactly 65536 bytes and refuses 65537.
    if (text->size() + static_cast<size_t>(got) > limit) {
      *reason = "it is larger than " + std::to_string(limit / 1024) + " KiB";
      close(fd);
      return ReadOpen::kRefused;
    }
    text->append(chunk, static_cast<size_t>(got));
  }
  close(fd);
  return ReadOpen::kOpened;
}

int OpenForUserWrite(const char* path, std::string* reason) {
  // No O_TRUNC: an existing file is emptied only after it passed the checks.
  const int fd = OpenRetrying(
      path, O_WRONLY | O_CREAT | O_NOFOLLOW | O_NONBLOCK | O_CLOEXEC | O_NOCTTY, kOwnerOnly);
  if (fd < 0) {
    *reason = OpenErrorReason(errno);
    return -1;
  }
  struct stat st {};
  std::string why;
  // The order matters: the tests that only look come first, and the mode and content change only
  // after they pass. The mode is tightened before the file is emptied, so new content is written
  // to an owner-only file.
  if (fstat(fd, &st) != 0) {
    why = std::strerror(errno);
  } else if (!S_ISREG(st.st_mode)) {
    why = KindOf(st.st_mode);
  } else if (st.st_uid != geteuid()) {
    why = "it belongs to another user";
  } else if (st.st_nlink != 1) {
    // A second hard link means that emptying the file would also empty it under its other name.
    why = "it has more than one link";
  } else if (fchmod(fd, kOwnerOnly) != 0) {
    why = std::string("cannot make it owner-only: ") + std::strerror(errno);
  } else if (ftruncate(fd, 0) != 0) {
    why = std::string("cannot empty it: ") + std::strerror(errno);
  }
  if (!why.empty()) {
    close(fd);
    *reason = why;
    return -1;
  }
  ClearNonBlocking(fd);
  return fd;
}

// A newline becomes the four characters \x0A, so the text stays on one line. Bytes from 0x80 up
// pass unchanged, which keeps UTF-8 intact. Backslashes are not escaped, so the result cannot be
// reliably turned back.
std::string EscapeControls(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    // Where char is signed, bytes from 0x80 up are negative and would wrongly count as control
    // characters without the cast.
    const auto byte = static_cast<unsigned char>(c);
    if (byte < kFirstPrintable || byte == kDelete) {
      // Room for the backslash, the x, two digits and the closing null.
      char hex[5];
      std::snprintf(hex, sizeof hex, "\\x%02X", byte);
      out += hex;
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace corva::store
