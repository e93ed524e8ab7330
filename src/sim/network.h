// The simulated powerline network: one wiring with a local device behind each
// adapter and remote devices elsewhere on it.
//
// The core is a function of (adapter, frame, time) to the frames the devices
// send back, each with its latency; Tick() produces the frames that time alone
// causes (device notices). Nothing here touches a real or virtual wire: wire.h
// attaches the model to the in-process wire, plcsim to real interfaces.
//
// Rules the devices follow:
// - A local device hears only what its adapter sends to FF:FF:FF:FF:FF:FF (and
//   station queries addressed to its own MAC). Every answer goes to the
//   request's source and comes from the answering device's MAC, so it is a
//   "local answer" exactly when the request came from the device's own MAC.
// - Statistics request (type 26, first body byte 0x80): a 204-byte reply with
//   the device's kind and one RateRecord per station in its network (sharing
//   its network key and on the wiring now), at most 15.
// - Parameter request (type 25, length 15): selector 0 -> copy 1 and the stored
//   block; selector 16 -> copy 2 and the working block.
// - Key frame to FF:FF:FF:FF:FF:FF: key number 0 sets the active key 0; key
//   number 1 sets the network key and writes number and key into block bytes
//   14..22. A mode entry's bytes go into block bytes 23..25. Both go into the
//   working block, and into the stored block unless the mode entry marks the
//   setting temporary (bit 0 of mode byte 2). A mode frame writes the working
//   block only.
// - Key frame (key number 1) to another device's MAC: carried over the wiring
//   under the local device's active key 0; the device adopts the key as its
//   network key only when that key 0 equals its device key.
// - Station query: the local device answers a broadcast one (and one to its
//   own MAC); another device answers a broadcast one or one to its MAC when it
//   shares the local device's network key, or when the local device's active
//   key 0 equals its device key.
// - The other local devices of the scenario are on the same wiring and behave
//   towards this one as remote devices do.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "sim/scenario.h"

namespace corva::sim {

// A frame that a device sends towards an adapter.
struct Reply {
  int adapter = 0;
  uint32_t delayMs = 0;  // after the moment of the request (or of the Tick)
  std::vector<uint8_t> bytes;
};

// The run-time state of one device.
struct DeviceState {
  const char* name = "";
  int adapter = -1;  // the adapter it sits behind; -1 for a remote device
  Mac mac{};
  Key deviceKey{};  // DeriveDeviceKey(device password)
  Key networkKey{};
  // Local devices only.
  int kind = 0;
  Key activeKey0{};
  Block stored{};
  Block working{};
};

class Network {
 public:
  explicit Network(Scenario scenario);

  // Sets time zero of the scenario's schedule (joins, leaves, notices). Handle()
  // and Tick() start the network at their first time when Start was not called.
  void Start(uint64_t nowMs);
  bool Started() const { return started_; }

  // The devices' answers to one frame that `adapter` sent.
  std::vector<Reply> Handle(int adapter, const uint8_t* frame, size_t length, uint64_t nowMs);
  // Frames due by time alone; call whenever time moves.
  std::vector<Reply> Tick(uint64_t nowMs);
  // The earliest time at which Tick() has something to send; kForever if never.
  uint64_t NextTickMs() const;

  const Scenario& scenario() const { return scenario_; }
  int LocalCount() const { return static_cast<int>(scenario_.localDevices.size()); }
  const DeviceState& Local(int adapter) const {
    return devices_[static_cast<size_t>(adapter)].state;
  }
  // Any device by MAC (local or remote), or nullptr.
  const DeviceState* Find(const Mac& mac) const;
  // Whether a device is on the wiring at that time (local devices always are).
  bool OnWiring(const DeviceState& device, uint64_t nowMs) const;
  // The stations that the local device of `adapter` lists in a statistics reply
  // now, in reply order (at most 15).
  std::vector<const DeviceState*> StationsInNetwork(int adapter, uint64_t nowMs) const;

 private:
  struct Device {
    DeviceState state;
    RateConfig rate;
    std::vector<Window> online;
    uint32_t latencyMs = 0;
    // Local devices only.
    bool silent = false;
    Answers answers;
    std::optional<NoticeConfig> notice;
    uint64_t nextNoticeMs = kForever;  // absolute
  };

  void StartIfNeeded(uint64_t nowMs);
  bool Reaches(const Device& local, const Device& other) const;
  void HandleKeyFrame(Device& local, const uint8_t* frame, size_t length);
  void AdoptRemoteKey(Device& local, const uint8_t* frame, size_t length, Device& target);
  uint16_t NextRateValue(const RateConfig& rate);
  std::vector<uint8_t> StatisticsReply(const Device& local, const Mac& to, uint64_t nowMs);
  std::vector<uint8_t> ParameterReply(const Device& local, const Mac& to, uint8_t copy) const;
  std::vector<uint8_t> StationReply(const Device& local, const Device& station,
                                    const Mac& to) const;
  std::vector<uint8_t> DeviceNotice(const Device& local) const;
  Device* FindDevice(const uint8_t* mac);
  const Device* Of(const DeviceState& state) const;

  Scenario scenario_;
  std::vector<Device> devices_;  // local devices first, in adapter order, then remote ones
  bool started_ = false;
  uint64_t startMs_ = 0;
  uint64_t random_;
};

}  // namespace corva::sim
