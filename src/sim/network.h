// The simulated powerline network: one wiring with a local device behind each
// adapter and remote devices elsewhere on it.
//
// The core is a function of (adapter, frame, time) to the frames the devices
// send back, each with its latency; Tick() produces the frames that time alone
// causes (device notices). Nothing here touches a real or virtual wire: wire.h
// attaches the model to the in-process wire, plcsim to real interfaces.
//
// Rules the devices follow:
// - A local device holds key 0 and the network key (key 1), and carries frames
//   over the wiring under one of them, chosen by the third mode byte it was
//   last given: 0 -> key 0, any other value -> the network key. A key frame
//   with a mode entry and a mode frame set it. It starts with the network key,
//   as in normal operation.
// - A frame its adapter sends to FF:FF:FF:FF:FF:FF is handled by the local
//   device and also carried over the wiring; a frame to another device's MAC
//   is only carried. Either way it goes under the key chosen when the frame
//   arrives. A station query to the local device's own MAC is answered by it
//   and not carried.
// - A device elsewhere on the wiring hears a carried frame only under a key it
//   holds: its device key or its network key. It takes a network key (key
//   frame, key number 1) only when the frame arrived under its device key; so
//   a key frame carried under the old network key changes no device.
// - It answers a station query that it heard (broadcast, or to its MAC). Its
//   reply comes back over the wiring to the adapter.
// - Every answer goes to the request's source and comes from the answering
//   device's MAC, so it is a "local answer" exactly when the request came from
//   the local device's own MAC.
// - Statistics request (type 26, first body byte 0x80): a 204-byte reply with
//   the device's kind and one RateRecord per station in its network (sharing
//   its network key and on the wiring now), at most 15.
// - Parameter request (type 25, length 15): selector 0 -> copy 1 and the stored
//   block; selector 16 -> copy 2 and the working block.
// - Key frame to FF:FF:FF:FF:FF:FF: key number 0 sets key 0; key number 1 sets
//   the network key and writes number and key into block bytes 14..22. A mode
//   entry's bytes go into block bytes 23..25. Both go into the working block,
//   and into the stored block unless the mode entry marks the setting
//   temporary (bit 0 of mode byte 2). A mode frame writes the working block
//   only.
// - The other local devices of the scenario are on the same wiring and behave
//   towards this one as remote devices do (a network key they take also goes
//   into their blocks).
//
// Loss and latency: the link between an adapter and its local device loses
// nothing unless the scenario gives it faults (LinkFaults: loss, duplicates,
// delays that reorder, both directions; a frame held back on its way to the
// device is handled when it arrives, through Tick). The adapter may overhear
// a neighbour on its segment (NeighbourConfig), through Tick. A frame carried over the wiring,
// either way, is lost with the wiring's loss fraction and with the loss fractions of the devices at
// both ends, each drawn on its own; it takes the wiring's latency once per direction plus each
// device's own. A latency range is drawn evenly, in whole milliseconds, for every frame. All draws
// come from the scenario's seed, so the same frames in the same order fare the same way.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <vector>

#include "frame/reader.h"
#include "sim/scenario.h"

namespace corva::sim {

// A frame that a device sends towards an adapter.
struct Reply {
  int adapter = 0;
  uint32_t delayMs = 0;  // after the moment of the request (or of the Tick)
  std::vector<uint8_t> bytes;
};

// A frame that the wiring lost, for a trace (see KeepLostFrames).
struct LostFrame {
  int adapter = 0;          // the adapter whose local device carried it
  const char* device = "";  // the device at the far end
  bool toDevice = true;     // true: on its way to that device; false: its answer
  std::vector<uint8_t> bytes;
};

// The run-time state of one device.
struct DeviceState {
  const char* name = "";
  int adapter = -1;  // the adapter it sits behind; -1 for a remote device
  frame::MacAddress mac{};
  Key deviceKey{};  // DeriveDeviceKey(device password)
  Key networkKey{};
  // Local devices only.
  int kind = 0;
  Key activeKey0{};               // key 0
  bool carriesUnderKey0 = false;  // else under the network key
  Block stored{};
  Block working{};
  // Frames of the wiring to and from this device.
  uint64_t framesHeard = 0;       // carried frames it heard
  uint64_t framesLost = 0;        // lost on their way to it or from it
  uint64_t answersDelivered = 0;  // station replies that reached an adapter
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

  // Keeps the frames the wiring loses until TakeLostFrames() (off by default:
  // a long run would keep them all).
  void KeepLostFrames(bool keep) { keepLost_ = keep; }
  std::vector<LostFrame> TakeLostFrames();

  const Scenario& scenario() const { return scenario_; }
  int LocalCount() const { return static_cast<int>(scenario_.localDevices.size()); }
  const DeviceState& Local(int adapter) const {
    return devices_[static_cast<size_t>(adapter)].state;
  }
  // Every device: the local ones first, in adapter order, then the remote ones.
  std::vector<const DeviceState*> Devices() const;
  // Any device by MAC (local or remote), or nullptr.
  const DeviceState* Find(const frame::MacAddress& mac) const;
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
    uint32_t latencyMaxMs = 0;
    double loss = 0.0;
    // Local devices only.
    bool silent = false;
    Answers answers;
    std::optional<NoticeConfig> notice;
    uint64_t nextNoticeMs = kForever;     // absolute
    uint64_t nextNeighbourMs = kForever;  // absolute
  };

  void StartIfNeeded(uint64_t nowMs);
  void HandleKeyFrame(Device& local, const uint8_t* frame, size_t length);
  void Carry(Device& local, const Key& key, const uint8_t* frame, size_t length, uint64_t nowMs,
             std::vector<Reply>& replies);
  void TakeNetworkKey(Device& target, const Key& key);
  bool LostOnWiring(Device& local, Device& far, const uint8_t* frame, size_t length, bool toDevice);
  uint32_t Latency(const Device& d);
  uint32_t WiringLatency();
  uint16_t NextRateValue(const RateConfig& rate);
  std::vector<uint8_t> StatisticsReply(const Device& local, const frame::MacAddress& to,
                                       uint64_t nowMs);
  std::vector<uint8_t> ParameterReply(const Device& local, const frame::MacAddress& to,
                                      uint8_t copy) const;
  std::vector<uint8_t> StationReply(const Device& local, const Device& station,
                                    const frame::MacAddress& to) const;
  std::vector<uint8_t> DeviceNotice(const Device& local) const;
  const Device* Of(const DeviceState& state) const;
  std::vector<Reply> HandleNow(int adapter, const uint8_t* frame, size_t length, uint64_t nowMs);
  // What the adapter overhears of its neighbour now.
  void Neighbour(const Device& local, std::vector<Reply>& replies) const;
  // The faults of each reply's link on its way to the adapter.
  void Outbound(std::vector<Reply>& replies);
  bool Draw(double probability);
  uint32_t LinkDelay(const LinkFaults& faults);

  Scenario scenario_;
  std::vector<Device> devices_;  // local devices first, in adapter order, then remote ones
  bool started_ = false;
  uint64_t startMs_ = 0;
  uint64_t random_;      // rate jitter
  uint64_t wireRandom_;  // loss and latency, apart so that they leave the rates as they were
  bool keepLost_ = false;
  std::vector<LostFrame> lost_;

  // Frames held back on their way from an adapter to its local device.
  struct Inbound {
    int adapter = 0;
    uint64_t dueMs = 0;
    std::vector<uint8_t> bytes;
  };
  std::vector<Inbound> inbound_;
  uint64_t linkRandom_;  // the link faults' draws, apart from the wiring's
};

}  // namespace corva::sim
