// corvalink.conf: what a user may change without rebuilding.
//
//   # the factory default network password...
//   factory_password = TideMoss
//   # ...or, for makers that document it, the factory network key itself
//   factory_key = 0123456789abcdef
//   # on | off
//   history = on
//   # every record kept this long, 1..3650
//   history_detail_days = 30
//   # hourly summaries kept this long
//   history_keep_days = 730
//   # probe only these (else the interface rule decides)
//   interfaces = eth1, enp3s0
//   # on | off: the window's desktop notifications
//   notifications = on
//
// `key = value` lines; comments are lines of their own that start with # or ;
// (after a value, # and ; are part of it). A key or value that is wrong is named with its
// line number and the default is used; so is a line that is too long (never
// split), holds a NUL byte or is not UTF-8. Unknown keys are named for the
// first ten, then counted. Text from the file is shown with its control
// characters escaped. A missing file means all defaults; a file that is not a
// regular file, is larger than 64 KiB or cannot be read is refused.
#pragma once

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "store/paths.h"
#include "store/settings.h"

namespace corva::store {

inline constexpr int kDefaultDetailDays = 30;
inline constexpr int kDefaultKeepDays = 730;
inline constexpr int kMaxRetentionDays = 3650;
inline constexpr size_t kMaxConfigBytes = size_t{64} * 1024;

// The network factory-fresh devices are on: a password, or for makers that
// document it, the 8-byte network key itself.
struct FactoryDefault {
  bool isKey = false;
  std::string password = kDefaultNetworkPassword;  // when !isKey
  std::array<uint8_t, 8> key{};                    // when isKey
};

struct Config {
  FactoryDefault factory;
  bool history = true;
  int detailDays = kDefaultDetailDays;  // full detail
  int keepDays = kDefaultKeepDays;      // hourly summaries; never below detailDays
  // The interfaces to probe, in order; empty: the link layer's rule decides.
  // -i and WIREPKT_INTERFACES name interfaces over it.
  std::vector<std::string> interfaces;
  // The window tells of network changes through the desktop's notifications
  // while it is not in front.
  bool notifications = true;
};

// Parses the text of a settings file. Each problem is one line "line N: ...".
Config ParseConfig(const std::string& text, std::vector<std::string>* problems);

// Reads paths.config into `config`; problems are written to stderr, each
// after `program` ("corvactl: corvalink.conf line 3: ..."). False, after a
// message naming the file and the reason, when the file is there but refused;
// `config` is then the defaults, and `refusal` (may be null) gets the message.
bool LoadConfig(const Paths& paths, const char* program, Config* config,
                std::string* refusal = nullptr);

// The network password of factory-fresh devices as the settings image holds
// it: empty when corvalink.conf gives the key itself.
std::string_view DefaultPasswordField(const FactoryDefault& factory);

}  // namespace corva::store
