#include "store/settings.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstring>
#include <string>

#include "store/paths.h"
#include "temp_dir.h"

namespace corva::store {
namespace {

using testing::Bytes;
using testing::FileSizeLimit;
using testing::ReadFile;
using testing::TempDirTest;
using testing::WriteFile;

// Offsets as the file format lays them out, independent of the structs.
constexpr size_t kImageSize = 109312;
// Sixteen profiles fill the image exactly: 16 * 6832 = 109312.
constexpr size_t kProfileSize = 6832;
// Counted from the start of a profile, so the password of profile 5 is at 5 * 6832 + 10 = 34170 in
// the image.
constexpr size_t kNetworkPasswordAt = 10;
constexpr size_t kRemoteDevicesAt = 5680;
// 32 entries of 36 bytes are 1152 bytes, and 5680 + 1152 = 6832, so the table reaches exactly to
// the end of the profile.
constexpr size_t kRemoteDevicesSize = 32 * 36;

uint8_t* Image(SettingsImage& settings) {
  return reinterpret_cast<uint8_t*>(&settings);
}
Bytes ImageCopy(SettingsImage& settings) {
  return Bytes(Image(settings), Image(settings) + kImageSize);
}

// The file format written out by hand: every 0x0A becomes 0x0D 0x0A.
Bytes Encode(const Bytes& image) {
  Bytes file;
  for (uint8_t byte : image) {
    // A 0x0D in the image gets nothing extra. The pair 0x0D 0x0A therefore becomes 0x0D 0x0D 0x0A,
    // and reading turns only the last two back into one byte.
    if (byte == 0x0A) file.push_back(0x0D);
    file.push_back(byte);
  }
  return file;
}

// An image dense in the bytes that the encoding treats specially.
Bytes AwkwardImage(uint8_t lastByte) {
  Bytes image(kImageSize);
  uint32_t seed = 99;
  for (uint8_t& byte : image) {
    seed = seed * 1664525u + 1013904223u;
    const uint8_t pick = static_cast<uint8_t>(seed >> 24);
    switch (pick % 8) {
      case 0:
        byte = 0x0A;
        break;
      case 1:
        byte = 0x0D;
        break;
      case 2:
        byte = 0x1A;
        break;
      default:
        byte = pick;
        break;
    }
  }
  image[100] = 0x0D;  // a CR LF pair in the image
  image[101] = 0x0A;
  image.back() = lastByte;
  // The password texts a save can have written (the bytes after their zero
  // byte stay awkward): a load refuses others as damage.
  for (size_t p = 0; p < static_cast<size_t>(kProfiles); ++p) {
    uint8_t* profile = &image[p * kProfileSize];
    std::memcpy(profile + kNetworkPasswordAt, "Awk\x7Fward 1\0", 11);
    for (size_t k = 0; k < 32; ++k) {
      uint8_t* entry = profile + kRemoteDevicesAt + 36 * k;
      if (k % 2 == 0) {
        entry[0] = 0;  // free
      } else {
        std::memcpy(entry, "Dev-0A0D\0", 9);
      }
    }
  }
  return image;
}

using SettingsFileTest = TempDirTest;

TEST_F(SettingsFileTest, FirstRunWithoutFileGivesTheDefaults) {
  LoadSettings(Settings, Paths{}, kDefaultNetworkPassword);

  Bytes expected(kImageSize, 0);
  for (size_t p = 0; p < 16; ++p) {
    std::memcpy(&expected[p * kProfileSize + kNetworkPasswordAt], "TideMoss", 9);
  }
  EXPECT_EQ(ImageCopy(Settings), expected);
  for (int p = 0; p < kProfiles; ++p) {
    EXPECT_EQ(FieldText(Settings.profiles[p].networkPassword), "TideMoss");
  }

  SaveSettings(Settings, Paths{});
  EXPECT_EQ(ReadFile(kSettingsFile), expected);  // no 0x0A, so exactly the image
  EXPECT_EQ(Entries(), std::vector<std::string>{kSettingsFile});
}

TEST_F(SettingsFileTest, RoundTripKeepsEveryByte) {
  // The last image byte decides how the file ends: a lone CR, or CR LF.
  for (uint8_t lastByte : {uint8_t{0x0D}, uint8_t{0x0A}, uint8_t{0x1A}}) {
    SCOPED_TRACE(int{lastByte});
    const Bytes image = AwkwardImage(lastByte);
    std::memcpy(Image(Settings), image.data(), kImageSize);

    SaveSettings(Settings, Paths{});
    const Bytes file = ReadFile(kSettingsFile);
    EXPECT_EQ(file.size(),
              kImageSize + static_cast<size_t>(std::count(image.begin(), image.end(), 0x0A)));
    EXPECT_EQ(file.size(), EncodedSize(image.data(), image.size()));
    EXPECT_EQ(file, Encode(image));
    // The image's CR LF at 100 is stored as CR CR LF.
    const auto at = 100 + std::count(image.begin(), image.begin() + 100, 0x0A);
    EXPECT_EQ(Bytes(file.begin() + at, file.begin() + at + 3), (Bytes{0x0D, 0x0D, 0x0A}));

    std::memset(Image(Settings), 0, kImageSize);
    EXPECT_EQ(LoadSettings(Settings, Paths{}, kDefaultNetworkPassword), "");
    EXPECT_EQ(ImageCopy(Settings), image);
  }
}

// A file of whole profiles (the size the format itself gives) fills what it
// holds; the rest of the image keeps what it held, and no defaults either.
TEST_F(SettingsFileTest, AFileOfWholeProfilesFillsOnlyWhatItHolds) {
  std::memset(Image(Settings), 0x55, kImageSize);
  Bytes profiles(2 * kProfileSize, 0);
  std::memcpy(&profiles[kNetworkPasswordAt], "Short\r\nOne", 11);  // a CR LF in the tail
  profiles[kNetworkPasswordAt + 5] = 0;
  std::memcpy(&profiles[kProfileSize + kNetworkPasswordAt], "Second", 7);
  WriteFile(kSettingsFile, Encode(profiles));

  EXPECT_EQ(LoadSettings(Settings, Paths{}, kDefaultNetworkPassword), "");

  Bytes expected(kImageSize, 0x55);
  std::copy(profiles.begin(), profiles.end(), expected.begin());
  EXPECT_EQ(ImageCopy(Settings), expected);
}

// Damage no save can have made is refused as an unreadable file is: one line
// naming the file, the defaults in the image, and nothing saved over it.
TEST_F(SettingsFileTest, ADamagedFileIsRefusedAndNothingIsWrittenOverIt) {
  Bytes good(kImageSize, 0);
  for (size_t p = 0; p < static_cast<size_t>(kProfiles); ++p) {
    std::memcpy(&good[p * kProfileSize + kNetworkPasswordAt], "TideMoss", 9);
  }
  const auto withText = [&](size_t at, const char* text, size_t n) {
    Bytes image = good;
    std::memcpy(&image[at], text, n);
    return Encode(image);
  };
  struct Case {
    const char* name;
    Bytes file;
    const char* reason;
  };
  const Case cases[] = {
      {"empty", Bytes{}, "it is empty"},
      {"cut at 5800 bytes", Bytes(good.begin(), good.begin() + 5800),
       "it holds 5800 bytes of settings, not a whole number of profiles"},
      {"one byte short", Bytes(good.begin(), good.end() - 1), "it holds 109311 bytes"},
      {"an escape in a network password",
       withText(3 * kProfileSize + kNetworkPasswordAt, "Tide\x1B[2J\0", 9),
       "the network password of adapter 3 holds the byte 0x1B, which no password has"},
      {"a high byte in a device password",
       withText(kRemoteDevicesAt + 36 * 5, "Dev\xC3\xA9-1\0", 8),
       "the device password of entry 5 of adapter 0 holds the byte 0xC3"},
      {"a newline in a device password", withText(kRemoteDevicesAt, "Dev\n1\0", 6),
       "the device password of entry 0 of adapter 0 holds the byte 0x0A"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    WriteFile(kSettingsFile, c.file);
    std::memset(Image(Settings), 0x55, kImageSize);
    SettingsFile file;
    file.Load(Settings, Paths{}, kDefaultNetworkPassword);
    const std::string& error = file.LoadError();
    EXPECT_EQ(
        error.rfind(std::string("cannot read the settings file ") + kSettingsFile + ": " + c.reason,
                    0),
        0u)
        << error;
    EXPECT_EQ(error.find('\n'), std::string::npos);
    EXPECT_EQ(FieldText(Settings.profiles[3].networkPassword), "TideMoss");
    EXPECT_EQ(Settings.profiles[0].remoteDevices[0].devicePassword[0], 0);
    EXPECT_EQ(Settings.profiles[0].stations[0].mac[0], 0x55) << "nothing of the file taken";
    EXPECT_EQ(file.Save(Settings), 0);
    EXPECT_EQ(ReadFile(kSettingsFile), c.file) << "written over";
  }
}

// Whatever follows the 109312th decoded byte is ignored, even when that byte is the
// first half of a CR LF pair.
TEST_F(SettingsFileTest, LongFileStopsAtTheImageSize) {
  struct Case {
    const char* name;
    std::string tail;  // after 109311 bytes of 'x'
    uint8_t lastByte;  // the image's last byte after loading
  } cases[] = {
      {"plain byte then more", "yz\r\n" + std::string(5000, 'q'), 'y'},
      {"CR LF on the boundary", "\r\nz", 0x0A},
      {"lone CR on the boundary", "\ry", 0x0D},
      {"CR CR LF on the boundary", "\r\r\n", 0x0D},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    std::memset(Image(Settings), 0, kImageSize);
    WriteFile(kSettingsFile, std::string(kImageSize - 1, 'x') + c.tail);
    // 'x' everywhere: every password field reads as 24 x's, a text a save
    // cannot write but one of password characters, taken as the field reads.
    LoadSettings(Settings, Paths{}, kDefaultNetworkPassword);
    Bytes expected(kImageSize, 'x');
    expected.back() = c.lastByte;
    EXPECT_EQ(ImageCopy(Settings), expected);
  }
}

// "Refresh" without a file writes the defaults again and leaves every other byte.
TEST_F(SettingsFileTest, DefaultsOverAFilledImageKeepWhatTheyDoNotCover) {
  for (size_t i = 0; i < kImageSize; ++i) Image(Settings)[i] = static_cast<uint8_t>(i * 7 + 1);
  for (AdapterProfile& profile : Settings.profiles) {
    std::memcpy(profile.networkPassword, "AMuchLongerPassword42", 22);
  }
  Bytes expected = ImageCopy(Settings);
  for (size_t p = 0; p < 16; ++p) {
    uint8_t* profile = &expected[p * kProfileSize];
    std::memset(profile, 0, 4);
    std::memcpy(profile + kNetworkPasswordAt, "TideMoss", 9);  // the tail "erPassword42" stays
    std::memset(profile + kRemoteDevicesAt, 0, kRemoteDevicesSize);
  }

  LoadSettings(Settings, Paths{}, kDefaultNetworkPassword);

  EXPECT_EQ(ImageCopy(Settings), expected);
  EXPECT_EQ(FieldText(Settings.profiles[5].networkPassword), "TideMoss");
  EXPECT_EQ(std::string(Settings.profiles[5].networkPassword + 9, 13),
            std::string("erPassword42\0", 13));
}

TEST_F(SettingsFileTest, SavedFileIsReadableByItsOwnerOnly) {
  WriteFile(kSettingsFile, std::string("old"));
  chmod(kSettingsFile, 0644);
  const mode_t oldMask = umask(0);
  SaveSettings(Settings, Paths{});
  umask(oldMask);
  struct stat info {};
  ASSERT_EQ(stat(kSettingsFile, &info), 0);
  EXPECT_EQ(info.st_mode & 07777, 0600u);
}

// A save that cannot complete leaves the previous file exactly as it was and no
// temporary file behind.
class FailedSaveTest : public TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    LoadSettings(Settings, Paths{}, kDefaultNetworkPassword);
    SaveSettings(Settings, Paths{});
    old_ = ReadFile(kSettingsFile);
    ASSERT_EQ(old_.size(), kImageSize);
    StoreFieldText(CurrentProfile().networkPassword, "NewPassword");
    CurrentProfile().remoteDevices[0].mac[0] = 0x0A;
  }
  void ExpectOldFileIntact() {
    EXPECT_EQ(ReadFile(kSettingsFile), old_);
    EXPECT_EQ(Entries(), std::vector<std::string>{kSettingsFile});
  }
  Bytes old_;
};

TEST_F(FailedSaveTest, DiskFullMidWrite) {
  FileSizeLimit limit(4096);
  ASSERT_TRUE(limit.active());
  SaveSettings(Settings, Paths{});
  ExpectOldFileIntact();
}

TEST_F(FailedSaveTest, DirectoryNotWritable) {
  chmod(dir_.c_str(), 0500);
  if (access(dir_.c_str(), W_OK) == 0) {
    GTEST_SKIP() << "this process may write to read-only directories (root); "
                    "DiskFullMidWrite covers the failed save";
  }
  SaveSettings(Settings, Paths{});
  chmod(dir_.c_str(), 0700);
  ExpectOldFileIntact();
}

class RemoteLookupTest : public TempDirTest {
 protected:
  void SetUp() override {
    TempDirTest::SetUp();
    // Set before the first CurrentProfile() call, which picks the profile by it. Entries 0 to 4
    // are then in use and 5 is the first free one.
    CurrentAdapter = 3;
    const char* names[] = {"Alpha1", "Bravo2", "Charlie3", "Delta4", "Echo5"};
    for (int k = 0; k < 5; ++k)
      StoreFieldText(CurrentProfile().remoteDevices[k].devicePassword, names[k]);
    // Another adapter's table is never consulted.
    StoreFieldText(Settings.profiles[0].remoteDevices[9].devicePassword, "Foxtrot6");
  }
};

TEST_F(RemoteLookupTest, ComparesWholePasswordsExactly) {
  struct Case {
    const char* password;
    int index;
  } cases[] = {
      {"Alpha1", 0},    {"Charlie3", 2}, {"Echo5", 4},      {"charlie3", -1},
      {"CHARLIE3", -1}, {"Charlie", -1}, {"Charlie33", -1}, {"Foxtrot6", -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.password);
    EXPECT_EQ(FindRemoteDevice(CurrentProfile(), c.password), c.index);
    // The answer is 1 or 0, not the index: "Alpha1" is found at index 0 and must still count as
    // known.
    EXPECT_EQ(IsRemotePasswordKnown(CurrentProfile(), c.password), c.index >= 0 ? 1 : 0);
  }
}

TEST_F(RemoteLookupTest, FreedEntriesAreReusedLowestFirst) {
  EXPECT_EQ(FirstFreeRemoteEntry(CurrentProfile()), 5);
  // A zero first byte is all it takes to free an entry. The rest of "Bravo2" stays in the field of
  // entry 1, yet the lookup no longer finds it.
  CurrentProfile().remoteDevices[3].devicePassword[0] = '\0';
  CurrentProfile().remoteDevices[1].devicePassword[0] = '\0';
  EXPECT_EQ(FirstFreeRemoteEntry(CurrentProfile()), 1);
  EXPECT_EQ(FindRemoteDevice(CurrentProfile(), "Bravo2"), -1);

  for (int k = 0; k < kRemoteDevices; ++k) {
    StoreFieldText(CurrentProfile().remoteDevices[k].devicePassword, "Device" + std::to_string(k));
  }
  // A full table gives -1. Index 31 is the last valid one, so "Device32" has no entry.
  EXPECT_EQ(FirstFreeRemoteEntry(CurrentProfile()), -1);
  EXPECT_EQ(FindRemoteDevice(CurrentProfile(), "Device31"), 31);
  EXPECT_EQ(FindRemoteDevice(CurrentProfile(), "Device32"), -1);
}

// A hand-edited file may leave a password field without its zero byte.
TEST_F(RemoteLookupTest, FieldWithoutZeroByteReadsAsTwentyFourCharacters) {
  RemoteDeviceEntry& entry = CurrentProfile().remoteDevices[7];
  // Copies 25 letters and no zero byte, so the field is filled to its end. Only 24 of them count
  // as text, which is why the 25-letter search below fails although the bytes agree.
  std::memcpy(entry.devicePassword, "ABCDEFGHIJKLMNOPQRSTUVWXY", kPasswordField);
  // A read that ran on from the password into mac would pick up this Z; the 26-letter search would
  // notice it.
  entry.mac[0] = 'Z';
  EXPECT_EQ(FieldText(entry.devicePassword), "ABCDEFGHIJKLMNOPQRSTUVWX");
  EXPECT_EQ(FindRemoteDevice(CurrentProfile(), "ABCDEFGHIJKLMNOPQRSTUVWX"), 7);
  EXPECT_EQ(FindRemoteDevice(CurrentProfile(), "ABCDEFGHIJKLMNOPQRSTUVWXY"), -1);
  EXPECT_EQ(FindRemoteDevice(CurrentProfile(), "ABCDEFGHIJKLMNOPQRSTUVWXYZ"), -1);
}

TEST(FieldText, StoringAShorterTextKeepsTheOldTail) {
  char field[kPasswordField];
  std::memset(field, '#', sizeof field);
  StoreFieldText(field, "LongerPassword");
  StoreFieldText(field, "Short");
  EXPECT_EQ(FieldText(field), "Short");
  // "Short" and its zero byte replace the first six bytes, "Longer". "Password", its zero byte and
  // the first untouched '#' follow, 16 bytes in all.
  EXPECT_EQ(std::string(field, 16), std::string("Short\0Password\0#", 16));

  // Thirty characters are cut to 24, and the last byte of the field stays reserved for the zero.
  StoreFieldText(field, std::string(30, 'z'));
  EXPECT_EQ(FieldText(field), std::string(24, 'z'));
  EXPECT_EQ(field[24], '\0');
}

}  // namespace
}  // namespace corva::store
