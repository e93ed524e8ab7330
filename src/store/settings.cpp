// The settings image and wizard.data.
#include "store/settings.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstring>

#include "store/atomic_file.h"
#include "store/config.h"
#include "store/eventlog.h"
#include "store/paths.h"
#include "store/safe_file.h"

namespace corva::store {

namespace {

constexpr uint8_t kLf = 0x0A;
constexpr uint8_t kCr = 0x0D;
constexpr size_t kChunk = 8192;
constexpr size_t kMaxText = kPasswordField - 1;

// The file is read and written in chunks of this many bytes.
using Chunk = std::array<uint8_t, kChunk>;

void WriteDefaults(SettingsImage& image) {
  for (AdapterProfile& profile : image.profiles) {
    profile.reserved0 = 0;
    // A factory default given as a key has no password to show.
    const FactoryDefault& factory = GetFactoryDefault();
    StoreFieldText(profile.networkPassword, factory.isKey ? "" : factory.password);
    std::memset(profile.remoteDevices, 0, sizeof profile.remoteDevices);
  }
}

ssize_t ReadSome(int fd, uint8_t* buffer, size_t length) {
  ssize_t got;
  do {
    got = read(fd, buffer, length);
  } while (got < 0 && errno == EINTR);
  return got;
}

// Decodes the file into the image from byte 0 until the image is full or the file
// ends. The rest of the image keeps what it held. False (errno set) when a read
// failed.
bool DecodeInto(int fd, SettingsImage& settings) {
  auto* image = reinterpret_cast<uint8_t*>(&settings);
  size_t filled = 0;
  bool pendingCr = false;  // a 0x0D whose successor has not been read yet
  Chunk chunk;
  while (filled < sizeof(SettingsImage)) {
    const ssize_t got = ReadSome(fd, chunk.data(), chunk.size());
    if (got < 0) return false;
    if (got == 0) break;
    for (ssize_t i = 0; i < got && filled < sizeof(SettingsImage); ++i) {
      const uint8_t byte = chunk[static_cast<size_t>(i)];
      if (pendingCr) {
        pendingCr = false;
        if (byte == kLf) {
          image[filled++] = kLf;
          continue;
        }
        image[filled++] = kCr;
        if (filled == sizeof(SettingsImage)) break;
      }
      if (byte == kCr) {
        pendingCr = true;
      } else {
        image[filled++] = byte;
      }
    }
  }
  if (pendingCr && filled < sizeof(SettingsImage)) image[filled] = kCr;
  return true;
}

std::string LoadErrorText(const std::string& reason) {
  const std::string path = EscapeControls(SettingsPath());
  return "cannot read the settings file " + path + ": " + reason +
         "; its registered devices are not shown and nothing is saved over it; make it a "
         "readable regular file of yours (after a run with sudo: sudo chown \"$USER\" " +
         path + "), or move it away to start with the defaults";
}

}  // namespace

std::string LoadSettings(SettingsImage& image) {
  // A save cut short by a crash leaves its temporary file. The utility runs as
  // a single instance and writes its files only after this load, so any such
  // file, of the settings or of the event log, is stale.
  RemoveStaleAtomicFiles(SettingsPath());
  RemoveStaleAtomicFiles(LogPath());
  int fd = -1;
  std::string reason;
  switch (OpenForReading(SettingsPath(), &fd, &reason)) {
    case ReadOpen::kMissing:
      WriteDefaults(image);
      return {};
    case ReadOpen::kRefused:
      WriteDefaults(image);
      return LoadErrorText(reason);
    case ReadOpen::kOpened:
      break;
  }
  std::string error;
  if (!DecodeInto(fd, image)) {
    error = LoadErrorText(std::strerror(errno));
    WriteDefaults(image);
  }
  close(fd);
  return error;
}

int SaveSettings(const SettingsImage& settings) {
  AtomicFile file;
  if (!BeginAtomicFile(file, SettingsPath())) return 0;

  const auto* image = reinterpret_cast<const uint8_t*>(&settings);
  Chunk chunk;
  size_t used = 0;
  for (size_t i = 0; i < sizeof(SettingsImage); ++i) {
    if (used + 2 > chunk.size()) {
      WriteAtomicFile(file, chunk.data(), used);
      used = 0;
    }
    if (image[i] == kLf) chunk[used++] = kCr;
    chunk[used++] = image[i];
  }
  WriteAtomicFile(file, chunk.data(), used);
  return CommitAtomicFile(file);
}

std::string_view FieldText(const char (&field)[kPasswordField]) {
  return std::string_view(field, strnlen(field, kMaxText));
}

void StoreFieldText(char (&field)[kPasswordField], std::string_view text) {
  const size_t length = text.size() < kMaxText ? text.size() : kMaxText;
  if (length > 0) std::memcpy(field, text.data(), length);
  field[length] = '\0';
}

int FindRemoteDevice(const AdapterProfile& profile, const char* devicePassword) {
  if (devicePassword == nullptr) return -1;
  // One byte more than a field can hold is enough to tell that nothing matches.
  const std::string_view wanted(devicePassword, strnlen(devicePassword, kPasswordField));
  for (int k = 0; k < kRemoteDevices; ++k) {
    if (FieldText(profile.remoteDevices[k].devicePassword) == wanted) return k;
  }
  return -1;
}

int IsRemotePasswordKnown(const AdapterProfile& profile, const char* devicePassword) {
  return FindRemoteDevice(profile, devicePassword) >= 0 ? 1 : 0;
}

int FirstFreeRemoteEntry(const AdapterProfile& profile) {
  for (int k = 0; k < kRemoteDevices; ++k) {
    if (profile.remoteDevices[k].devicePassword[0] == '\0') return k;
  }
  return -1;
}

size_t EncodedSize(const uint8_t* image, size_t length) {
  size_t size = length;
  for (size_t i = 0; i < length; ++i) size += (image[i] == kLf) ? 1 : 0;
  return size;
}

}  // namespace corva::store
