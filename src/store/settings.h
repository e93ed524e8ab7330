// The settings image and its file, wizard.data in the configuration directory
// (store/paths.h).
//
// The image is 16 fixed-size profiles, one per adapter slot; the layout in
// memory is the layout in the file (little-endian integers, binary64 rates).
// The file stores the image byte for byte except that every 0x0A is written as
// 0x0D 0x0A; reading turns 0x0D 0x0A back into 0x0A.
#pragma once

#include <bit>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "store/paths.h"

namespace corva::store {

static_assert(std::endian::native == std::endian::little,
              "the settings image is stored in host order, which must be little-endian");

inline constexpr int kProfiles = 16;
inline constexpr int kStations = 100;
inline constexpr int kRemoteDevices = 32;
inline constexpr size_t kPasswordField = 25;  // 24 characters and a zero byte
inline constexpr char kDefaultNetworkPassword[] = "TideMoss";

struct StationEntry {
  int32_t inUse;  // 0 free, 1 holds a station
  uint8_t mac[6];
  uint8_t reserved1[30];
  double rate;         // Mbit/s; exactly 0.0 means not rated
  uint32_t seenCount;  // station replies counted since the last ageing
  uint8_t reserved2[4];
};
static_assert(offsetof(StationEntry, inUse) == 0);
static_assert(offsetof(StationEntry, mac) == 4);
static_assert(offsetof(StationEntry, reserved1) == 10);
static_assert(offsetof(StationEntry, rate) == 40);
static_assert(offsetof(StationEntry, seenCount) == 48);
static_assert(offsetof(StationEntry, reserved2) == 52);
static_assert(sizeof(StationEntry) == 56);

struct RemoteDeviceEntry {
  char devicePassword[kPasswordField];  // free when the first byte is 0
  uint8_t mac[6];
  uint8_t reserved;
  uint32_t networkPasswordSet;  // 1 after a successful "Set All"
};
static_assert(offsetof(RemoteDeviceEntry, devicePassword) == 0);
static_assert(offsetof(RemoteDeviceEntry, mac) == 25);
static_assert(offsetof(RemoteDeviceEntry, reserved) == 31);
static_assert(offsetof(RemoteDeviceEntry, networkPasswordSet) == 32);
static_assert(sizeof(RemoteDeviceEntry) == 36);

struct AdapterProfile {
  uint32_t reserved0;
  uint8_t adapterMac[6];
  char networkPassword[kPasswordField];
  uint8_t reserved1[5];
  uint32_t deviceFound;
  uint32_t deviceKind;
  uint8_t deviceMac[6];
  uint8_t reserved2[26];
  StationEntry stations[kStations];
  RemoteDeviceEntry remoteDevices[kRemoteDevices];
};
static_assert(offsetof(AdapterProfile, reserved0) == 0);
static_assert(offsetof(AdapterProfile, adapterMac) == 4);
static_assert(offsetof(AdapterProfile, networkPassword) == 10);
static_assert(offsetof(AdapterProfile, reserved1) == 35);
static_assert(offsetof(AdapterProfile, deviceFound) == 40);
static_assert(offsetof(AdapterProfile, deviceKind) == 44);
static_assert(offsetof(AdapterProfile, deviceMac) == 48);
static_assert(offsetof(AdapterProfile, reserved2) == 54);
static_assert(offsetof(AdapterProfile, stations) == 80);
static_assert(offsetof(AdapterProfile, remoteDevices) == 5680);
static_assert(sizeof(AdapterProfile) == 6832);

struct SettingsImage {
  AdapterProfile profiles[kProfiles];
};
static_assert(sizeof(SettingsImage) == 109312);

// The image itself is the engine's (protocol/engine.h); these act on the one
// they are given.

// Fills the image from paths.settings, or writes the defaults into it when
// there is no such file (the network password: `defaultPassword`, the factory
// default of corvalink.conf, store/config.h; empty when that default is a key). A file
// that is there but cannot be read (no permission, an I/O error, a directory,
// a FIFO, a symbolic link, anything but a regular file) also leaves the
// defaults in the image. The result is "" after a load that read the file or
// found none; otherwise one line that names the file, the reason and what to
// do. Such a file may hold the user's devices: SettingsFile keeps it from
// being saved over.
std::string LoadSettings(SettingsImage& image, const Paths& paths,
                         std::string_view defaultPassword);
// Writes the whole image to paths.settings (owner-only permissions), atomically:
// a temporary file in the same directory, flushed and renamed over the old one.
// When anything fails the old file stays as it was and the result is 0 (1 when
// saved).
int SaveSettings(const SettingsImage& image, const Paths& paths);

// wizard.data as one engine uses it: loads, and saves that never write over a
// file the last load could not read (the devices it holds would be lost).
class SettingsFile {
 public:
  // Loads from paths.settings, and saves there from now on.
  void Load(SettingsImage& image, const Paths& paths, std::string_view defaultPassword) {
    paths_ = paths;
    loadError_ = LoadSettings(image, paths_, defaultPassword);
  }
  // Empty after a load that read the file or found none; otherwise LoadSettings's line.
  const std::string& LoadError() const { return loadError_; }
  // SaveSettings, or 0 without writing while LoadError() is set; the window
  // ignores the result, the command-line front end reports it.
  int Save(const SettingsImage& image) const {
    return loadError_.empty() ? SaveSettings(image, paths_) : 0;
  }

 private:
  Paths paths_;
  std::string loadError_;
};

// Remote-device lookups on a profile.
// The index of the first entry equal to `devicePassword`, or -1.
int FindRemoteDevice(const AdapterProfile& profile, const char* devicePassword);
// 1 when any entry holds `devicePassword`.
int IsRemotePasswordKnown(const AdapterProfile& profile, const char* devicePassword);
// The lowest free index, or -1 when all are in use.
int FirstFreeRemoteEntry(const AdapterProfile& profile);

// The text of a 25-byte password field: up to the zero byte, and never more than
// 24 characters even when a hand-edited file left no zero byte in the field.
std::string_view FieldText(const char (&field)[kPasswordField]);
// Writes `text` and its zero byte at the start of the field; bytes after the zero
// byte keep their values. Text longer than 24 characters is cut to 24.
void StoreFieldText(char (&field)[kPasswordField], std::string_view text);

// The 0x0A <-> 0x0D 0x0A file encoding, exposed for tests and tools.
size_t EncodedSize(const uint8_t* image, size_t length);

}  // namespace corva::store
