// What a simulated powerline network is made of: the scenario.
//
// A scenario is plain data. Tests build one in code (designated initializers
// keep that short); plcsim and the demo load one from a JSON file. The model
// (network.h) turns it into devices with keys, parameter blocks and rates.
#pragma once

#include <array>
#include <cstdint>
#include <limits>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "frame/mac.h"

namespace corva::sim {

using Key = std::array<uint8_t, 8>;
using Block = std::array<uint8_t, 50>;

inline constexpr uint64_t kForever = std::numeric_limits<uint64_t>::max();
// The network password that devices leave the factory with.
inline constexpr const char* kFactoryNetworkPassword = "TideMoss";

// How a device looks to a local device that lists it in its statistics reply.
struct RateConfig {
  uint16_t value = 0;     // 16-bit rate value of its RateRecord
  uint16_t jitter = 0;    // each reply adds a whole number from -jitter to +jitter
  bool markBit0 = false;  // listed with bit 0 of its first address byte set
};

// A span of scenario time during which a remote device is on the wiring.
struct Window {
  uint64_t fromMs = 0;
  uint64_t untilMs = kForever;  // exclusive
};

// A DeviceNotice (type 30) that a local device sends to FF:FF:FF:FF:FF:FF.
struct NoticeConfig {
  uint64_t atMs = 0;      // first notice, counted from the start of the network
  uint64_t everyMs = 0;   // repeat period; 0 = once
  uint8_t firstByte = 0;  // first body byte (bit 7 clear counts as a notice)
};

// How frames fare on the wiring between the devices: each frame carried over it
// is lost with `loss` (0 to 1) and delayed by a whole number of milliseconds
// drawn evenly from latencyMs to latencyMaxMs (no jitter when latencyMaxMs is
// not above latencyMs). Devices add their own loss and latency (below).
struct WiringConfig {
  double loss = 0.0;
  uint32_t latencyMs = 0;
  uint32_t latencyMaxMs = 0;
};

// Which requests a local device answers. Key and mode frames are never answered.
struct Answers {
  bool statistics = true;
  bool parameters = true;
  bool stations = true;
};

// Faults on the link between an adapter and its local device (the cable or
// USB link, not the wiring), in both directions: each frame is lost with
// `loss`, arrives twice with `duplicate`, and with `delay` is held back by a
// whole number of milliseconds drawn evenly from delayMs to delayMaxMs, so that
// frames sent after it overtake it. The draws come from the scenario's seed,
// apart from the wiring's.
struct LinkFaults {
  double loss = 0.0;
  double duplicate = 0.0;
  double delay = 0.0;
  uint32_t delayMs = 0;
  uint32_t delayMaxMs = 0;
  bool Any() const { return loss > 0.0 || duplicate > 0.0 || delay > 0.0; }
};

// Another management device on the adapter's segment with an address of its
// own (a powerline device that another computer on the same switch talks to).
// The adapter, listening to everything, overhears it: every `everyMs` from
// `atMs` on, a statistics reply that lists the local device at `rate`, a
// parameter reply of each copy with its own block (both addressed to that
// other computer) and a device notice to FF:FF:FF:FF:FF:FF. It takes no frame
// of the adapter's.
struct NeighbourConfig {
  frame::MacAddress mac{};
  int kind = 2;
  uint16_t rate = 37;  // rate value of the local device in its statistics reply
  uint64_t atMs = 300;
  uint64_t everyMs = 700;
};

// The powerline device behind one adapter.
struct LocalDeviceConfig {
  std::string name{};
  frame::MacAddress mac{};
  // The MAC of the adapter it sits behind, used when a test adds the adapters of
  // a scenario to a virtual wire (plcsim uses the interface's own address).
  std::optional<frame::MacAddress> adapterMac{};
  int kind = 2;  // 0..127; the utility accepts 1, 2 and 3
  std::string devicePassword{};
  std::string networkPassword = kFactoryNetworkPassword;
  std::optional<Key> networkKey{};  // overrides networkPassword
  std::optional<Key> key0{};        // the block's key0; default: the device key
  std::array<uint8_t, 3> modeBytes{};
  bool blankStored = false;             // stored block reads as blank (all 0xFF)
  bool blankWorking = false;            // working block reads as blank (all 0xFF)
  std::optional<Block> storedBlock{};   // overrides the built block
  std::optional<Block> workingBlock{};  // overrides the built block (default: copy of stored)
  uint32_t latencyMs = 2;               // before each answer to its adapter
  uint32_t latencyMaxMs = 0;            // above latencyMs: each answer draws from the range
  double loss = 0.0;                    // of the frames it carries over the wiring, either way
  bool silent = false;                  // answers nothing, relays nothing, takes no key
  // false: key frames change only the working block (and the keys in use), as
  // a device whose stored copy cannot be written; it reverts at power-up.
  bool storesKeys = true;
  LinkFaults link{};
  std::optional<NeighbourConfig> neighbour{};
  Answers answers{};
  std::optional<NoticeConfig> notice{};
  RateConfig rate{250, 0, false};  // as seen by another local device on the same wiring
};

// A powerline device elsewhere on the wiring.
struct RemoteDeviceConfig {
  std::string name{};
  frame::MacAddress mac{};
  std::string devicePassword{};
  // What the user will type for it (the label may be misprinted); the model
  // never reads it, it documents the scenario for tests and demos.
  std::string labelPassword{};
  std::string networkPassword = kFactoryNetworkPassword;
  std::optional<Key> networkKey{};  // overrides networkPassword
  RateConfig rate{};
  std::vector<Window> online{};  // empty: always on the wiring
  uint32_t latencyMs = 3;        // added to the local device's latency
  uint32_t latencyMaxMs = 0;     // above latencyMs: each answer draws from the range
  double loss = 0.0;             // of the frames to and from it over the wiring
};

struct Scenario {
  std::string description{};
  uint64_t seed = 1;  // for the rate jitter, the losses and the latency draws
  WiringConfig wiring{};
  std::vector<LocalDeviceConfig> localDevices{};
  std::vector<RemoteDeviceConfig> remoteDevices{};
};

// Parses scenario JSON. On failure returns false and sets `error` to one line
// naming `fileName`, the place (line:column for a syntax error, a JSON pointer
// such as /remoteDevices/2/mac otherwise) and the problem.
bool ParseScenario(std::string_view text, const std::string& fileName, Scenario* scenario,
                   std::string* error);
// Reads and parses a scenario file; the same error form, or "cannot read".
bool LoadScenarioFile(const std::string& path, Scenario* scenario, std::string* error);

}  // namespace corva::sim
