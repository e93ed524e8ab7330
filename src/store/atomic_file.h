// Crash-safe replacement of a small file.
//
// The new content goes to a temporary file beside the target (created with
// owner-only permissions), is flushed to disk and then renamed over the target,
// so that readers see either the whole old file or the whole new one. When any
// step fails the temporary file is removed and the target is left as it was.
#pragma once

#include <climits>
#include <cstddef>
#include <cstdint>

namespace corva::store {

struct AtomicFile {
  int fd;                   // -1 when not open
  int failed;               // 1 once any write failed
  const char* target;       // path of the file to replace
  char tempPath[PATH_MAX];  // "<target>.tmp-XXXXXX"
};

// Creates the temporary file; 1 on success, 0 when it cannot be created.
int BeginAtomicFile(AtomicFile& file, const char* target);
// Appends bytes; a failure is remembered and reported by CommitAtomicFile.
void WriteAtomicFile(AtomicFile& file, const uint8_t* data, size_t length);
// Flushes, closes and renames over the target; 1 on success. On failure the
// temporary file is removed and the target is untouched.
int CommitAtomicFile(AtomicFile& file);

// Removes the temporary files of `target` that earlier replacements left behind
// when the process died between creating and renaming them. Only for a moment
// when no replacement of `target` can be in progress.
void RemoveStaleAtomicFiles(const char* target);

}  // namespace corva::store
