#include "store/owed_keys.h"

#include <unistd.h>

#include <string>

#include "frame/mac.h"
#include "store/atomic_file.h"
#include "store/safe_file.h"

namespace corva::store {
namespace {

constexpr size_t kMaxFile = 64;

}  // namespace

bool MarkKeysOwed(const Paths& paths, const uint8_t* device) {
  const std::string line = frame::MacText(device) + "\n";
  AtomicFile file;
  if (!BeginAtomicFile(file, paths.owedKeys.c_str())) return false;
  WriteAtomicFile(file, reinterpret_cast<const uint8_t*>(line.data()), line.size());
  return CommitAtomicFile(file) != 0;
}

bool KeysOwedTo(const Paths& paths, const uint8_t* device) {
  std::string text;
  std::string reason;
  if (ReadSmallFile(paths.owedKeys.c_str(), kMaxFile, &text, &reason) != ReadOpen::kOpened) {
    return false;
  }
  return text.compare(0, frame::kMacTextLength, frame::MacText(device)) == 0;
}

void ClearOwedKeys(const Paths& paths) {
  unlink(paths.owedKeys.c_str());
}

}  // namespace corva::store
