// The two settings images the kill test alternates between. Both fill all 16
// profiles, differ in almost every byte and are dense in 0x0A and 0x0D, so the
// file is longer than the image and a file cut anywhere, or decoded wrongly,
// matches neither.
#pragma once

#include <cstdint>
#include <cstring>
#include <vector>

#include "store/settings.h"

namespace corva::robust {

inline void MakeSaveImage(int which, store::SettingsImage& image) {
  auto* bytes = reinterpret_cast<uint8_t*>(&image);
  uint32_t seed = which == 0 ? 0x1234567u : 0x89ABCDEu;
  for (size_t i = 0; i < sizeof image; ++i) {
    seed = seed * 1664525u + 1013904223u;
    const uint8_t pick = static_cast<uint8_t>(seed >> 24);
    switch (pick % 8) {
      case 0:
        bytes[i] = 0x0A;
        break;
      case 1:
        bytes[i] = 0x0D;
        break;
      default:
        bytes[i] = static_cast<uint8_t>(seed >> 16);
        break;
    }
  }
  // Readable passwords where the pages look, so the image is a plausible one
  // (a load refuses password texts no save can have written).
  for (store::AdapterProfile& profile : image.profiles) {
    store::StoreFieldText(profile.networkPassword, which == 0 ? "TideMoss" : "HarbourLights");
    for (store::RemoteDeviceEntry& entry : profile.remoteDevices) {
      store::StoreFieldText(entry.devicePassword, which == 0 ? "" : "Dev-Pw-7");
    }
  }
}

// The file a save of `image` must leave: every 0x0A stored as 0x0D 0x0A.
inline std::vector<uint8_t> EncodedImage(const store::SettingsImage& image) {
  const auto* bytes = reinterpret_cast<const uint8_t*>(&image);
  std::vector<uint8_t> file;
  for (size_t i = 0; i < sizeof image; ++i) {
    if (bytes[i] == 0x0A) file.push_back(0x0D);
    file.push_back(bytes[i]);
  }
  return file;
}

}  // namespace corva::robust
