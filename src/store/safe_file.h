// Opening the files the program reads and the files it writes for the user,
// without being led elsewhere.
//
// Reading: never through a symbolic link, never blocking on a FIFO, and only
// a regular file. Only a missing file (ENOENT) is "not there"; everything else
// that stops the read is a refusal with a reason.
//
// Writing a file the user named (a capture, a diagnostic log): never through a
// symbolic link; an existing file must be a regular file owned by the running
// user with one link, and is emptied only after those checks; the file is
// owner-only, and a mode that cannot be set is a refusal.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

namespace corva::store {

enum class ReadOpen {
  kOpened,   // *fd is open for reading
  kMissing,  // the file does not exist
  kRefused,  // *reason says why (one phrase, no file name)
};

// Opens `path` for reading as above.
ReadOpen OpenForReading(const char* path, int* fd, std::string* reason);

// Reads the whole file as above, refusing one larger than `limit` bytes.
ReadOpen ReadSmallFile(const char* path, size_t limit, std::string* text, std::string* reason);

// Creates or empties `path` for writing as above; the descriptor, or -1 with
// *reason (one phrase, no file name).
int OpenForUserWrite(const char* path, std::string* reason);

// The phrase for an errno of open/read ("it is a symbolic link" for ELOOP).
std::string OpenErrorReason(int error);

// `text` with every byte below 0x20 and 0x7F written as \xNN (\t, \n and \r
// too), so that a text from a file cannot steer the terminal it is printed on.
std::string EscapeControls(std::string_view text);

}  // namespace corva::store
