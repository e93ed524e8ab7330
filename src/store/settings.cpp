// The settings image and wizard.data.
#include "store/settings.h"

#include <fcntl.h>
#include <unistd.h>

#include <array>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <memory>
#include <string>

#include "store/atomic_file.h"
#include "store/safe_file.h"

namespace corva::store {

namespace {

constexpr uint8_t kLf = 0x0A;
constexpr uint8_t kCr = 0x0D;
constexpr size_t kChunk = 8192;
constexpr size_t kMaxText = kPasswordField - 1;
constexpr uint8_t kFirstPasswordByte = 0x20;
constexpr uint8_t kLastPasswordByte = 0x7F;

// The file is read and written in chunks of this many bytes.
using Chunk = std::array<uint8_t, kChunk>;

void WriteDefaults(SettingsImage& image, std::string_view defaultPassword) {
  for (AdapterProfile& profile : image.profiles) {
    profile.reserved0 = 0;
    StoreFieldText(profile.networkPassword, defaultPassword);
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
// failed; *decoded tells how many image bytes the file gave.
bool DecodeInto(int fd, SettingsImage& settings, size_t* decoded) {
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
  if (pendingCr && filled < sizeof(SettingsImage)) image[filled++] = kCr;
  *decoded = filled;
  return true;
}

// Why a password field of the file cannot be one the program wrote ("" when
// it can): its text (as FieldText reads it) holds a byte outside the password
// characters, 0x20 to 0x7F.
std::string FieldDamage(const char (&field)[kPasswordField]) {
  const size_t length = strnlen(field, kMaxText);
  for (size_t i = 0; i < length; ++i) {
    const auto byte = static_cast<uint8_t>(field[i]);
    if (byte < kFirstPasswordByte || byte > kLastPasswordByte) {
      char hex[8];
      std::snprintf(hex, sizeof hex, "0x%02X", byte);
      return std::string("holds the byte ") + hex + ", which no password has";
    }
  }
  return {};
}

// Why the decoded image cannot be a settings file ("" when it can be one): a
// size that no image of the format has (the format writes whole profiles), or
// a password text that the program never stores. Only the profiles the file
// gave are looked at.
std::string ImageDamage(const SettingsImage& image, size_t decoded) {
  if (decoded == 0) return "it is empty";
  if (decoded % sizeof(AdapterProfile) != 0) {
    return "it holds " + std::to_string(decoded) +
           " bytes of settings, not a whole number of profiles of " +
           std::to_string(sizeof(AdapterProfile)) + " bytes (a whole file has " +
           std::to_string(sizeof(SettingsImage)) + "): it is cut short or is not a settings file";
  }
  const size_t profiles = decoded / sizeof(AdapterProfile);
  for (size_t p = 0; p < profiles; ++p) {
    const AdapterProfile& profile = image.profiles[p];
    if (const std::string why = FieldDamage(profile.networkPassword); !why.empty()) {
      return "the network password of adapter " + std::to_string(p) + " " + why +
             ": it is damaged or is not a settings file";
    }
    for (int k = 0; k < kRemoteDevices; ++k) {
      if (profile.remoteDevices[k].devicePassword[0] == '\0') continue;
      if (const std::string why = FieldDamage(profile.remoteDevices[k].devicePassword);
          !why.empty()) {
        return "the device password of entry " + std::to_string(k) + " of adapter " +
               std::to_string(p) + " " + why + ": it is damaged or is not a settings file";
      }
    }
  }
  return {};
}

std::string LoadErrorText(const Paths& paths, const std::string& reason) {
  const std::string path = EscapeControls(paths.settings);
  return "cannot read the settings file " + path + ": " + reason +
         "; its registered devices are not shown and nothing is saved over it; make it a "
         "readable regular file of yours (after a run with sudo: sudo chown \"$USER\" " +
         path + "), or move it away to start with the defaults";
}

}  // namespace

std::string LoadSettings(SettingsImage& image, const Paths& paths,
                         std::string_view defaultPassword) {
  // A save cut short by a crash leaves its temporary file. The utility runs as
  // a single instance and writes its files only after this load, so any such
  // file, of the settings or of the event log, is stale.
  RemoveStaleAtomicFiles(paths.settings.c_str());
  RemoveStaleAtomicFiles(paths.log.c_str());
  RemoveStaleAtomicFiles(paths.owedKeys.c_str());
  int fd = -1;
  std::string reason;
  switch (OpenForReading(paths.settings.c_str(), &fd, &reason)) {
    case ReadOpen::kMissing:
      WriteDefaults(image, defaultPassword);
      return {};
    case ReadOpen::kRefused:
      WriteDefaults(image, defaultPassword);
      return LoadErrorText(paths, reason);
    case ReadOpen::kOpened:
      break;
  }
  // Decoded beside the image first: a file refused leaves nothing of itself.
  auto read = std::make_unique<SettingsImage>(image);
  std::string error;
  size_t decoded = 0;
  if (!DecodeInto(fd, *read, &decoded)) {
    error = LoadErrorText(paths, std::strerror(errno));
  } else {
    error = ImageDamage(*read, decoded);
    if (!error.empty()) error = LoadErrorText(paths, error);
  }
  close(fd);
  if (error.empty()) {
    image = *read;
  } else {
    WriteDefaults(image, defaultPassword);
  }
  return error;
}

int SaveSettings(const SettingsImage& settings, const Paths& paths) {
  AtomicFile file;
  if (!BeginAtomicFile(file, paths.settings.c_str())) return 0;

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
