// Saves the settings over and over until it is killed: the process the kill
// test shoots at. Loads wizard.data from the working directory (as every
// start-up does), checks that it holds one of the two images, writes one byte
// to standard output to say it is saving, then saves the other image and the
// first one in turn, forever.
//
// Exit status 3: the loaded image was neither of the two.
#include <unistd.h>

#include <cstring>

#include "save_images.h"
#include "store/settings.h"

namespace {

corva::store::SettingsImage Images[2];

}  // namespace

int main() {
  static corva::store::SettingsImage Settings;
  corva::robust::MakeSaveImage(0, Images[0]);
  corva::robust::MakeSaveImage(1, Images[1]);

  corva::store::LoadSettings(Settings, corva::store::Paths{},
                             corva::store::kDefaultNetworkPassword);
  int current;
  if (std::memcmp(&Settings, &Images[0], sizeof Settings) == 0) {
    current = 0;
  } else if (std::memcmp(&Settings, &Images[1], sizeof Settings) == 0) {
    current = 1;
  } else {
    return 3;
  }

  const char ready = 'r';
  if (write(STDOUT_FILENO, &ready, 1) != 1) return 4;
  for (;;) {
    current ^= 1;
    std::memcpy(&Settings, &Images[current], sizeof Settings);
    corva::store::SaveSettings(Settings, corva::store::Paths{});
  }
}
