#include "store/owed_keys.h"

#include <unistd.h>

#include <cstdio>
#include <string>

#include "store/atomic_file.h"
#include "store/paths.h"
#include "store/safe_file.h"

namespace corva::store {
namespace {

constexpr size_t kMacText = 17;  // "xx:xx:xx:xx:xx:xx"
constexpr size_t kMaxFile = 64;

std::string MacText(const uint8_t* mac) {
  char text[kMacText + 1];
  std::snprintf(text, sizeof text, "%02x:%02x:%02x:%02x:%02x:%02x", mac[0], mac[1], mac[2], mac[3],
                mac[4], mac[5]);
  return text;
}

}  // namespace

std::string OwedKeysPath() {
  const std::string log = LogPath();
  const size_t slash = log.rfind('/');
  return (slash == std::string::npos ? std::string() : log.substr(0, slash + 1)) + kOwedKeysFile;
}

bool MarkKeysOwed(const uint8_t* device) {
  const std::string path = OwedKeysPath();
  const std::string line = MacText(device) + "\n";
  AtomicFile file;
  if (!BeginAtomicFile(file, path.c_str())) return false;
  WriteAtomicFile(file, reinterpret_cast<const uint8_t*>(line.data()), line.size());
  return CommitAtomicFile(file) != 0;
}

bool KeysOwedTo(const uint8_t* device) {
  std::string text;
  std::string reason;
  if (ReadSmallFile(OwedKeysPath().c_str(), kMaxFile, &text, &reason) != ReadOpen::kOpened) {
    return false;
  }
  return text.compare(0, kMacText, MacText(device)) == 0;
}

void ClearOwedKeys() {
  unlink(OwedKeysPath().c_str());
}

}  // namespace corva::store
