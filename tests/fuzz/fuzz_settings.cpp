// LoadSettings on arbitrary file contents, then what reads the image.
//
// Input: the whole of wizard.data. A file that no save can have written (a
// decoded size that is not a whole number of profiles, a password text with a
// byte outside 0x20..0x7F) must be refused with a line naming the file and
// leave the defaults; any other must load as a plain decoding of the file
// (0x0D 0x0A gives 0x0A, the rest stays zero); the lookups
// of every profile must agree with the remote device table; every password
// field must read as at most 24 characters; the link quality of every profile
// must come out; the keys of two stored passwords picked by the input are
// derived; and a save followed by a load must give back the same image, with a
// file that is the plain encoding of it.
#include <cstdio>
#include <cstring>
#include <string>
#include <string_view>
#include <vector>

#include "fuzz_support.h"
#include "keys/passwords.h"
#include "protocol/monitor.h"
#include "store/paths.h"
#include "store/settings.h"

namespace corva::fuzz {
namespace {

constexpr size_t kImageSize = sizeof(store::SettingsImage);
constexpr uint8_t kLf = 0x0A;
constexpr uint8_t kCr = 0x0D;

// The image the runs load into and save from, kept between runs (on the heap:
// it is large).
store::SettingsImage& Settings() {
  static auto* const image = new store::SettingsImage();
  return *image;
}

uint8_t* ImageBytes() {
  return reinterpret_cast<uint8_t*>(&Settings());
}

// The image a load of `file` must give when the image was all zero before;
// *decoded: how many image bytes the file gives.
CORVA_NO_COVERAGE const uint8_t* ModelDecode(const uint8_t* file, size_t size, size_t* decoded) {
  static uint8_t image[kImageSize];
  std::memset(image, 0, sizeof image);
  size_t filled = 0;
  for (size_t i = 0; i < size && filled < kImageSize; ++i) {
    if (file[i] == kCr && i + 1 < size && file[i + 1] == kLf) {
      image[filled++] = kLf;
      ++i;
    } else {
      image[filled++] = file[i];
    }
  }
  *decoded = filled;
  return image;
}

// True when a text of a password field holds a byte no password has.
CORVA_NO_COVERAGE bool BadText(const char* field) {
  for (size_t i = 0; i < static_cast<size_t>(keys::kMaxPassword) && field[i] != '\0'; ++i) {
    const auto b = static_cast<uint8_t>(field[i]);
    if (b < 0x20 || b > 0x7F) return true;
  }
  return false;
}

// Whether a load must refuse the decoded image.
CORVA_NO_COVERAGE bool ModelRefuses(const uint8_t* bytes, size_t decoded) {
  if (decoded == 0 || decoded % sizeof(store::AdapterProfile) != 0) return true;
  store::SettingsImage image;
  std::memcpy(&image, bytes, kImageSize);
  for (size_t p = 0; p < decoded / sizeof(store::AdapterProfile); ++p) {
    if (BadText(image.profiles[p].networkPassword)) return true;
    for (const store::RemoteDeviceEntry& e : image.profiles[p].remoteDevices) {
      if (BadText(e.devicePassword)) return true;
    }
  }
  return false;
}

// The file a save of `image` must write: the image, each 0x0A preceded by 0x0D.
CORVA_NO_COVERAGE bool IsModelEncoding(const std::vector<uint8_t>& file, const uint8_t* image) {
  size_t at = 0;
  size_t i = 0;
  while (i < kImageSize) {
    const void* lf = std::memchr(image + i, kLf, kImageSize - i);
    const size_t run =
        (lf ? static_cast<size_t>(static_cast<const uint8_t*>(lf) - image) : kImageSize) - i;
    if (file.size() - at < run || std::memcmp(file.data() + at, image + i, run) != 0) return false;
    at += run;
    i += run;
    if (i == kImageSize) break;
    if (file.size() - at < 2 || file[at] != kCr || file[at + 1] != kLf) return false;
    at += 2;
    ++i;
  }
  return at == file.size();
}

bool IsOddParity(uint8_t byte) {
  int ones = 0;
  for (int bit = 0; bit < 8; ++bit) ones += (byte >> bit) & 1;
  return (ones & 1) == 1;
}

const char* CheckField(const char (&field)[store::kPasswordField]) {
  const std::string_view text = store::FieldText(field);
  if (text.size() > static_cast<size_t>(keys::kMaxPassword)) return "password text over 24";
  if (text.find('\0') != std::string_view::npos) return "password text holds a zero byte";
  if (text.data() != field) return "password text does not start at the field";
  return nullptr;
}

// The lookups of a profile against a direct reading of its table.
const char* CheckLookups(const store::AdapterProfile& profile) {
  int firstFree = -1;
  for (int k = 0; k < store::kRemoteDevices && firstFree < 0; ++k) {
    if (profile.remoteDevices[k].devicePassword[0] == '\0') firstFree = k;
  }
  if (store::FirstFreeRemoteEntry(profile) != firstFree)
    return "FirstFreeRemoteEntry is not the first free";

  for (int k = 0; k < store::kRemoteDevices; ++k) {
    const char(&field)[store::kPasswordField] = profile.remoteDevices[k].devicePassword;
    if (const char* broken = CheckField(field)) return broken;
    const std::string text(store::FieldText(field));
    const int found = store::FindRemoteDevice(profile, text.c_str());
    if (found < 0 || found > k) return "FindRemoteDevice misses a stored password";
    if (store::FieldText(profile.remoteDevices[found].devicePassword) != text)
      return "FindRemoteDevice gives an entry with another password";
    if (store::IsRemotePasswordKnown(profile, text.c_str()) != 1)
      return "IsRemotePasswordKnown misses a stored password";
  }
  // 25 characters never match a field of 24.
  const std::string tooLong(store::kPasswordField, 'A');
  if (store::IsRemotePasswordKnown(profile, tooLong.c_str()) != 0)
    return "a 25-character password matched";
  return nullptr;
}

// Derives the key of one stored password (a network password, or with
// `entry` below 32 a device password); derivation costs 1000 MD5 rounds, so
// the input picks which.
const char* DeriveOne(uint8_t profilePick, uint8_t entryPick) {
  const store::AdapterProfile& profile = Settings().profiles[profilePick % store::kProfiles];
  const int entry = entryPick % (store::kRemoteDevices + 1);
  const char(&field)[store::kPasswordField] = entry == store::kRemoteDevices
                                                  ? profile.networkPassword
                                                  : profile.remoteDevices[entry].devicePassword;
  const std::string text(store::FieldText(field));
  if (text.empty()) return nullptr;
  const keys::DeviceKey key = keys::DeriveDeviceKey(text.c_str());
  for (uint8_t byte : key) {
    if (!IsOddParity(byte)) return "derived key byte without odd parity";
  }
  return nullptr;
}

}  // namespace

const char* RunSettings(const uint8_t* data, size_t size) {
  EnterWorkDir("settings");
  if (!WriteWholeFile(store::kSettingsFile, data, size)) return "cannot write wizard.data";

  store::SettingsImage& settings = Settings();
  std::memset(&settings, 0, sizeof settings);
  const std::string refusal =
      store::LoadSettings(settings, store::Paths{}, store::kDefaultNetworkPassword);
  size_t decoded = 0;
  const uint8_t* model = ModelDecode(data, size, &decoded);
  if (ModelRefuses(model, decoded) != !refusal.empty()) {
    return refusal.empty() ? "a damaged file was taken" : "a good file was refused";
  }
  if (!refusal.empty()) {
    if (refusal.find(store::kSettingsFile) == std::string::npos) return "refusal names no file";
    for (const store::AdapterProfile& profile : settings.profiles) {
      if (store::FieldText(profile.networkPassword) != "TideMoss")
        return "no defaults after refusal";
    }
    return nullptr;
  }
  if (std::memcmp(ImageBytes(), model, kImageSize) != 0)
    return "loaded image differs from the decoded file";

  for (const store::AdapterProfile& profile : settings.profiles) {
    if (const char* broken = CheckField(profile.networkPassword)) return broken;
    if (const char* broken = CheckLookups(profile)) return broken;
    const protocol::LinkQuality q = protocol::ComputeLinkQuality(profile);
    if (q.position < 0 || q.text == nullptr) return "link quality out of range";
  }

  // Picked from the profile and entry the file's first bytes would name.
  const uint8_t pickProfile = size > 0 ? data[0] : 0;
  const uint8_t pickEntry = size > 1 ? data[1] : 0;
  if (const char* broken = DeriveOne(pickProfile, pickEntry)) return broken;
  if (const char* broken = DeriveOne(pickEntry, pickProfile)) return broken;

  // Round trip: the file is the plain encoding and loads back byte for byte.
  static uint8_t saved[kImageSize];
  std::memcpy(saved, ImageBytes(), kImageSize);
  store::SaveSettings(settings, store::Paths{});
  if (!IsModelEncoding(ReadWholeFile(store::kSettingsFile), saved))
    return "saved file is not the encoding of the image";
  if (!NamesStartingWith("wizard.data.tmp").empty()) return "temporary file left behind";
  std::memset(&settings, 0xA5, sizeof settings);
  store::LoadSettings(settings, store::Paths{}, store::kDefaultNetworkPassword);
  if (std::memcmp(ImageBytes(), saved, kImageSize) != 0)
    return "image changed through a save and a load";
  return nullptr;
}

}  // namespace corva::fuzz

#ifdef CORVA_LIBFUZZER
CORVA_FUZZ_ENTRY(corva::fuzz::RunSettings)
#endif
