#include "sim/network.h"

#include <algorithm>
#include <cstring>

#include "frame/build.h"
#include "frame/layout.h"
#include "frame/mac.h"
#include "frame/reader.h"
#include "keys/passwords.h"

namespace corva::sim {

namespace fl = corva::frame;

namespace {

constexpr uint8_t kBlankByte = 0xFF;     // an erased block reads as all ones
// Byte 2 counts from one, so the bit is tested at index 1 of the entry.
constexpr uint8_t kTemporaryBit = 0x01;  // in mode byte 2
constexpr size_t kBlockTail = 26;        // bytes 26..49 carry a fixed pattern

// Copies by the source's length, so Key must have room for every byte of a DeviceKey.
Key ToKey(const keys::DeviceKey& k) {
  Key out;
  std::copy(k.begin(), k.end(), out.begin());
  return out;
}

// An explicit key wins and the password is then ignored. A network password goes through the same
// derivation as a device password.
Key NetworkKeyOf(const std::optional<Key>& key, const std::string& password) {
  return key ? *key : ToKey(keys::DeriveDeviceKey(password.c_str()));
}

using fl::SameMac;

// The block a device leaves the factory with: its MAC as head, key0, the
// network key under key number 1, the mode bytes, and a fixed pattern after.
Block BuildBlock(const LocalDeviceConfig& c, const Key& key0, const Key& networkKey) {
  Block b{};
  fl::CopyMac(b.data() + fl::kBlockHead, c.mac);
  std::copy(key0.begin(), key0.end(), b.begin() + fl::kBlockKey0);
  b[fl::kBlockKeyNumber] = 1;
  std::copy(networkKey.begin(), networkKey.end(), b.begin() + fl::kBlockKey1);
  std::copy(c.modeBytes.begin(), c.modeBytes.end(), b.begin() + fl::kBlockMode);
  for (size_t i = kBlockTail; i < b.size(); ++i) {
    b[i] = static_cast<uint8_t>(i * 7 + c.mac[5]);
  }
  return b;
}

// A frame of `size` bytes as `build` writes it.
template <typename Build>
std::vector<uint8_t> NewFrame(size_t size, Build build) {
  // `size` is the room offered to `build`; the length it returns becomes the frame's length. Bytes
  // it leaves alone are zero.
  std::vector<uint8_t> f(size, 0);
  f.resize(build(std::span<uint8_t>(f)));
  return f;
}

// Where the loss and latency draws start, apart from the rate jitter's.
constexpr uint64_t kWireStream = 0x5A17'0DD5'EED5'1057ull;
// Where the link faults' draws start, apart from both.
constexpr uint64_t kLinkStream = 0x11E4'FA17'0B5E'55EDull;
// The other computer on the segment that a neighbour answers.
constexpr fl::MacAddress kOtherHost = {0x02, 0x00, 0x00, 0x00, 0x77, 0x77};

// splitmix64: small, and the same sequence everywhere for the same seed.
uint64_t NextRandom(uint64_t& state) {
  uint64_t z = (state += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

// A number in [0, 1) from the next draw.
double NextFraction(uint64_t& state) {
  // Dropping 11 bits leaves 53, which a double holds exactly, so the largest result is still below
  // 1. A draw of 2^63 becomes 2^52 and then 0.5.
  return static_cast<double>(NextRandom(state) >> 11) * 0x1.0p-53;
}

// The entries of a key frame as the device firmware walks them, bounded by the frame.
struct KeyFrameEntries {
  const uint8_t* key = nullptr;   // key number, then the 8 key bytes
  const uint8_t* mode = nullptr;  // the three mode bytes
};

// Expects a frame that has passed Handle's length check, because the entry count is read before
// any bounds test. The result points into `frame` and is valid as long as that buffer is. Entries
// found before a truncated one are kept.
KeyFrameEntries ParseKeyFrame(const uint8_t* frame, size_t length) {
  KeyFrameEntries e;
  size_t at = fl::kEntryType;
  for (int i = 0; i < frame[fl::kEntryCount]; ++i) {
    if (at + 2 > length) break;
    const uint8_t type = frame[at];
    const uint8_t bodyLength = frame[at + 1];
    const size_t body = at + 2;
    if (body + bodyLength > length) break;
    // The first well-formed entry of each kind wins. One with the right type but another length is
    // stepped over and does not block a later good one.
    if (type == fl::kTypeKeyEntry && bodyLength == fl::kKeyEntryLength && !e.key) {
      e.key = frame + body;
    } else if (type == fl::kTypeModeEntry && bodyLength == fl::kModeEntryLength && !e.mode) {
      e.mode = frame + body;
    }
    // Unknown entries are skipped by their own length: an entry at 20 with a 9-byte body has its
    // body at 22 and the next entry at 31.
    at = body + bodyLength;
  }
  return e;
}

// Skips the key number in front of the key. The length test in ParseKeyFrame is what guarantees
// that the bytes are there.
Key KeyIn(const uint8_t* keyEntry) {
  Key key;
  std::memcpy(key.data(), keyEntry + 1, key.size());
  return key;
}

constexpr uint8_t kCarryUnderKey0 = 0;  // the third mode byte that chooses key 0

}  // namespace

Network::Network(Scenario scenario)
    : scenario_(std::move(scenario)),
      random_(scenario_.seed),
      wireRandom_(scenario_.seed ^ kWireStream),
      linkRandom_(scenario_.seed ^ kLinkStream) {
  devices_.reserve(scenario_.localDevices.size() + scenario_.remoteDevices.size());
  int adapter = 0;
  for (const LocalDeviceConfig& c : scenario_.localDevices) {
    Device d;
    d.state.name = c.name.c_str();
    d.state.adapter = adapter++;
    d.state.mac = c.mac;
    d.state.deviceKey = ToKey(keys::DeriveDeviceKey(c.devicePassword.c_str()));
    d.state.networkKey = NetworkKeyOf(c.networkKey, c.networkPassword);
    d.state.kind = c.kind;
    const Key key0 = c.key0 ? *c.key0 : d.state.deviceKey;
    d.state.activeKey0 = key0;
    d.state.stored = c.storedBlock ? *c.storedBlock : BuildBlock(c, key0, d.state.networkKey);
    d.state.working = c.workingBlock ? *c.workingBlock : d.state.stored;
    if (c.blankStored) d.state.stored.fill(kBlankByte);
    if (c.blankWorking) d.state.working.fill(kBlankByte);
    d.rate = c.rate;
    d.latencyMs = c.latencyMs;
    d.latencyMaxMs = c.latencyMaxMs;
    d.loss = c.loss;
    d.silent = c.silent;
    d.answers = c.answers;
    d.notice = c.notice;
    devices_.push_back(std::move(d));
  }
  for (const RemoteDeviceConfig& c : scenario_.remoteDevices) {
    Device d;
    d.state.name = c.name.c_str();
    d.state.mac = c.mac;
    d.state.deviceKey = ToKey(keys::DeriveDeviceKey(c.devicePassword.c_str()));
    d.state.networkKey = NetworkKeyOf(c.networkKey, c.networkPassword);
    d.rate = c.rate;
    d.online = c.online;
    d.latencyMs = c.latencyMs;
    d.latencyMaxMs = c.latencyMaxMs;
    d.loss = c.loss;
    devices_.push_back(std::move(d));
  }
}

void Network::Start(uint64_t nowMs) {
  started_ = true;
  startMs_ = nowMs;
  for (Device& d : devices_) {
    d.nextNoticeMs = (d.notice && !d.silent) ? nowMs + d.notice->atMs : kForever;
    const std::optional<NeighbourConfig>* n =
        d.state.adapter >= 0
            ? &scenario_.localDevices[static_cast<size_t>(d.state.adapter)].neighbour
            : nullptr;
    d.nextNeighbourMs = (n != nullptr && n->has_value()) ? nowMs + (*n)->atMs : kForever;
  }
}

void Network::StartIfNeeded(uint64_t nowMs) {
  if (!started_) Start(nowMs);
}

const DeviceState* Network::Find(const fl::MacAddress& mac) const {
  for (const Device& d : devices_) {
    if (d.state.mac == mac) return &d.state;
  }
  return nullptr;
}

// Compares addresses, not contents, so it finds a state obtained from this network but returns
// nullptr for a copy of one.
const Network::Device* Network::Of(const DeviceState& state) const {
  for (const Device& d : devices_) {
    if (&d.state == &state) return &d;
  }
  return nullptr;
}

std::vector<const DeviceState*> Network::Devices() const {
  std::vector<const DeviceState*> out;
  for (const Device& d : devices_) out.push_back(&d.state);
  return out;
}

bool Network::OnWiring(const DeviceState& device, uint64_t nowMs) const {
  const Device* d = Of(device);
  if (d == nullptr || d->online.empty()) return true;
  // A time before the start counts as time zero. Windows are half open: one from 1000 to 5000
  // includes 1000 and excludes 5000.
  const uint64_t t = nowMs >= startMs_ ? nowMs - startMs_ : 0;
  return std::any_of(d->online.begin(), d->online.end(),
                     [t](const Window& w) { return w.fromMs <= t && t < w.untilMs; });
}

std::vector<const DeviceState*> Network::StationsInNetwork(int adapter, uint64_t nowMs) const {
  std::vector<const DeviceState*> out;
  if (adapter < 0 || adapter >= LocalCount()) return out;
  const Device& local = devices_[static_cast<size_t>(adapter)];
  // Remote devices first, in scenario order, then the other local devices.
  const size_t locals = scenario_.localDevices.size();
  auto consider = [&](const Device& d) {
    // The size limit is tested for each device, so stations beyond it are left out without any
    // error.
    if (&d == &local || out.size() >= fl::kRateRecordCount) return;
    if (d.silent || !OnWiring(d.state, nowMs)) return;
    if (d.state.networkKey == local.state.networkKey) out.push_back(&d.state);
  };
  for (size_t i = locals; i < devices_.size(); ++i) consider(devices_[i]);
  for (size_t i = 0; i < locals; ++i) consider(devices_[i]);
  return out;
}

uint16_t Network::NextRateValue(const RateConfig& rate) {
  // Without jitter no draw is used up, so such a device does not shift the values of the others.
  if (rate.jitter == 0) return rate.value;
  const uint64_t span = 2u * rate.jitter + 1u;
  // The remainder covers both signs evenly: value 100 with jitter 5 has a span of 11, offsets -5
  // to 5 and results 95 to 105. The clamp stops a small value from wrapping below zero.
  const int64_t offset = static_cast<int64_t>(NextRandom(random_) % span) - rate.jitter;
  const int64_t v = std::clamp<int64_t>(rate.value + offset, 0, 0xFFFF);
  return static_cast<uint16_t>(v);
}

std::vector<uint8_t> Network::StatisticsReply(const Device& local, const fl::MacAddress& to,
                                              uint64_t nowMs) {
  const std::vector<const DeviceState*> stations = StationsInNetwork(local.state.adapter, nowMs);
  std::vector<uint8_t> f = NewFrame(fl::kStatisticsReplySize, [&](std::span<uint8_t> out) {
    return fl::BuildStatisticsReply(out, local.state.mac.data(), to.data(),
                                    static_cast<uint8_t>(local.state.kind),
                                    static_cast<uint8_t>(stations.size()));
  });
  for (size_t i = 0; i < stations.size(); ++i) {
    const Device& d = *Of(*stations[i]);
    fl::MacAddress mac = stations[i]->mac;
    if (d.rate.markBit0) mac[0] |= 0x01;
    fl::WriteRateRecord(f, i, mac.data(), NextRateValue(d.rate));
  }
  return f;
}

std::vector<uint8_t> Network::ParameterReply(const Device& local, const fl::MacAddress& to,
                                             uint8_t copy) const {
  const Block& b = copy == fl::kCopyStored ? local.state.stored : local.state.working;
  return NewFrame(fl::kParameterReplySize, [&](std::span<uint8_t> out) {
    return fl::BuildParameterReply(out, local.state.mac.data(), to.data(), copy, b.data());
  });
}

std::vector<uint8_t> Network::StationReply(const Device& local, const Device& station,
                                           const fl::MacAddress& to) const {
  return NewFrame(fl::kStationReplySize, [&](std::span<uint8_t> out) {
    return fl::BuildStationReply(out, station.state.mac.data(), to.data(), local.state.mac.data());
  });
}

// Requires `notice` to be set. Tick ensures this, as Start gives a due time just to devices that
// have one.
std::vector<uint8_t> Network::DeviceNotice(const Device& local) const {
  return NewFrame(fl::kDeviceNoticeSize, [&](std::span<uint8_t> out) {
    return fl::BuildDeviceNotice(out, local.state.mac.data(), local.notice->firstByte,
                                 static_cast<uint8_t>(local.state.kind));
  });
}

void Network::HandleKeyFrame(Device& local, const uint8_t* frame, size_t length) {
  const KeyFrameEntries e = ParseKeyFrame(frame, length);
  if (e.key == nullptr) return;
  const uint8_t number = e.key[0];
  if (number > 1) return;
  const Key key = KeyIn(e.key);
  const bool temporary = e.mode != nullptr && (e.mode[1] & kTemporaryBit) != 0;

  const bool stores =
      !temporary && scenario_.localDevices[static_cast<size_t>(local.state.adapter)].storesKeys;
  auto write = [&](size_t offset, const uint8_t* bytes, size_t n) {
    std::memcpy(local.state.working.data() + offset, bytes, n);
    if (stores) std::memcpy(local.state.stored.data() + offset, bytes, n);
  };
  if (number == 0) {
    local.state.activeKey0 = key;
  } else {
    local.state.networkKey = key;
    write(fl::kBlockKeyNumber, &number, 1);
    write(fl::kBlockKey1, key.data(), key.size());
  }
  if (e.mode != nullptr) {
    write(fl::kBlockMode, e.mode, fl::kModeEntryLength);
    local.state.carriesUnderKey0 = e.mode[2] == kCarryUnderKey0;
  }
}

void Network::TakeNetworkKey(Device& target, const Key& key) {
  // This is enough for a remote device, which has no blocks to keep in step.
  target.state.networkKey = key;
  if (target.state.adapter >= 0) {
    // A local device of another adapter keeps what it was given, as from its own adapter.
    const uint8_t number = 1;
    for (Block* b : {&target.state.working, &target.state.stored}) {
      (*b)[fl::kBlockKeyNumber] = number;
      std::memcpy(b->data() + fl::kBlockKey1, key.data(), key.size());
    }
  }
}

uint32_t Network::Latency(const Device& d) {
  if (d.latencyMaxMs <= d.latencyMs) return d.latencyMs;
  // Both ends are included: 10 to 12 gives a span of 3 and offsets 0 to 2. The 64-bit sum keeps a
  // range over all 32-bit values from wrapping to a span of zero.
  const uint64_t span = uint64_t{d.latencyMaxMs} - d.latencyMs + 1;
  return d.latencyMs + static_cast<uint32_t>(NextRandom(wireRandom_) % span);
}

uint32_t Network::WiringLatency() {
  const WiringConfig& w = scenario_.wiring;
  if (w.latencyMaxMs <= w.latencyMs) return w.latencyMs;
  const uint64_t span = uint64_t{w.latencyMaxMs} - w.latencyMs + 1;
  return w.latencyMs + static_cast<uint32_t>(NextRandom(wireRandom_) % span);
}

bool Network::LostOnWiring(Device& local, Device& far, const uint8_t* frame, size_t length,
                           bool toDevice) {
  // One draw stands for three independent losses. With 0.1, 0.2 and 0 the frame survives with 0.9
  // * 0.8 * 1 = 0.72. When nothing can be lost, no draw is used.
  const double kept = (1.0 - scenario_.wiring.loss) * (1.0 - local.loss) * (1.0 - far.loss);
  if (kept >= 1.0) return false;
  if (NextFraction(wireRandom_) < kept) return false;
  // Both directions count against the far device; the local device's counter is left alone.
  ++far.state.framesLost;
  if (keepLost_) {
    lost_.push_back(LostFrame{local.state.adapter, far.state.name, toDevice,
                              std::vector<uint8_t>(frame, frame + length)});
  }
  return true;
}

// The swap empties the list for the next call. Each entry's device name points into this network's
// scenario, so entries must not outlive it.
std::vector<LostFrame> Network::TakeLostFrames() {
  std::vector<LostFrame> out;
  out.swap(lost_);
  return out;
}

// Carries a frame of the local device's adapter over the wiring under `key`.
void Network::Carry(Device& local, const Key& key, const uint8_t* frame, size_t length,
                    uint64_t nowMs, std::vector<Reply>& replies) {
  const uint8_t* destination = frame + fl::kDestination;
  const bool broadcast = SameMac(destination, fl::kBroadcast);
  const uint8_t type = frame[fl::kEntryType];
  const fl::MacAddress source = fl::MacAt(frame + fl::kSource);
  for (Device& other : devices_) {
    if (&other == &local || other.silent || !OnWiring(other.state, nowMs)) continue;
    if (!broadcast && !SameMac(destination, other.state.mac.data())) continue;
    const bool underDeviceKey = key == other.state.deviceKey;
    if (!underDeviceKey && key != other.state.networkKey) continue;  // cannot be read there
    if (LostOnWiring(local, other, frame, length, true)) continue;
    ++other.state.framesHeard;
    if (type == fl::kTypeKeyEntry) {
      const KeyFrameEntries e = ParseKeyFrame(frame, length);
      if (e.key != nullptr && e.key[0] == 1 && underDeviceKey) TakeNetworkKey(other, KeyIn(e.key));
    } else if (type == fl::kTypeStationQuery) {
      std::vector<uint8_t> answer = StationReply(local, other, source);
      if (LostOnWiring(local, other, answer.data(), answer.size(), false)) continue;
      ++other.state.answersDelivered;
      const uint32_t delay = Latency(local) + WiringLatency() + Latency(other) + WiringLatency();
      replies.push_back(Reply{local.state.adapter, delay, std::move(answer)});
    }
  }
}

bool Network::Draw(double probability) {
  return probability > 0.0 && NextFraction(linkRandom_) < probability;
}

uint32_t Network::LinkDelay(const LinkFaults& f) {
  if (f.delayMaxMs <= f.delayMs) return f.delayMs;
  const uint64_t span = uint64_t{f.delayMaxMs} - f.delayMs + 1;
  return f.delayMs + static_cast<uint32_t>(NextRandom(linkRandom_) % span);
}

void Network::Outbound(std::vector<Reply>& replies) {
  std::vector<Reply> out;
  out.reserve(replies.size());
  for (Reply& r : replies) {
    if (r.adapter < 0 || r.adapter >= LocalCount()) continue;
    const LinkFaults& f = scenario_.localDevices[static_cast<size_t>(r.adapter)].link;
    if (!f.Any()) {
      out.push_back(std::move(r));
      continue;
    }
    if (Draw(f.loss)) continue;
    const int copies = Draw(f.duplicate) ? 2 : 1;
    for (int c = 0; c < copies; ++c) {
      Reply copy = r;
      copy.delayMs += static_cast<uint32_t>(c);
      if (Draw(f.delay)) copy.delayMs += LinkDelay(f);
      out.push_back(std::move(copy));
    }
  }
  replies.swap(out);
}

std::vector<Reply> Network::Handle(int adapter, const uint8_t* frame, size_t length,
                                   uint64_t nowMs) {
  StartIfNeeded(nowMs);
  std::vector<Reply> replies;
  if (adapter < 0 || adapter >= LocalCount() || frame == nullptr) return replies;
  const LinkFaults& f = scenario_.localDevices[static_cast<size_t>(adapter)].link;
  if (!f.Any()) return HandleNow(adapter, frame, length, nowMs);
  if (Draw(f.loss)) return replies;
  const int copies = Draw(f.duplicate) ? 2 : 1;
  for (int c = 0; c < copies; ++c) {
    if (Draw(f.delay)) {
      inbound_.push_back(
          Inbound{adapter, nowMs + LinkDelay(f), std::vector<uint8_t>(frame, frame + length)});
      continue;
    }
    std::vector<Reply> more = HandleNow(adapter, frame, length, nowMs);
    replies.insert(replies.end(), std::make_move_iterator(more.begin()),
                   std::make_move_iterator(more.end()));
  }
  Outbound(replies);
  return replies;
}

void Network::Neighbour(const Device& local, std::vector<Reply>& replies) const {
  const NeighbourConfig& n =
      *scenario_.localDevices[static_cast<size_t>(local.state.adapter)].neighbour;
  const int adapter = local.state.adapter;
  std::vector<uint8_t> stats = NewFrame(fl::kStatisticsReplySize, [&](std::span<uint8_t> out) {
    return fl::BuildStatisticsReply(out, n.mac.data(), kOtherHost.data(),
                                    static_cast<uint8_t>(n.kind), 1);
  });
  fl::WriteRateRecord(stats, 0, local.state.mac.data(), n.rate);
  replies.push_back(Reply{adapter, 0, std::move(stats)});
  // Its own block: its address as head, key 0 and key 1 zero, mode bytes 0.
  Block b{};
  fl::CopyMac(b.data() + fl::kBlockHead, n.mac);
  b[fl::kBlockKeyNumber] = 1;
  for (size_t i = kBlockTail; i < b.size(); ++i) b[i] = static_cast<uint8_t>(i * 3 + n.mac[5]);
  for (const uint8_t copy : {fl::kCopyStored, fl::kCopyWorking}) {
    replies.push_back(Reply{
        adapter, 1, NewFrame(fl::kParameterReplySize, [&](std::span<uint8_t> out) {
          return fl::BuildParameterReply(out, n.mac.data(), kOtherHost.data(), copy, b.data());
        })});
  }
  replies.push_back(Reply{adapter, 2, NewFrame(fl::kDeviceNoticeSize, [&](std::span<uint8_t> out) {
                            return fl::BuildDeviceNotice(out, n.mac.data(), 0,
                                                         static_cast<uint8_t>(n.kind));
                          })});
}

std::vector<Reply> Network::HandleNow(int adapter, const uint8_t* frame, size_t length,
                                      uint64_t nowMs) {
  std::vector<Reply> replies;
  // A frame from the wire, of any length: every byte is read through the checked reader.
  fl::Reader r(std::span<const uint8_t>(frame, length));
  if (length <= fl::kBody || r.be16(fl::kEtherTypeAt) != fl::kEtherType) return replies;
  Device& local = devices_[static_cast<size_t>(adapter)];
  if (local.silent) return replies;

  const fl::MacAddress source = fl::MacAt(frame + fl::kSource);
  const uint8_t* destination = frame + fl::kDestination;
  const uint8_t type = frame[fl::kEntryType];
  const uint8_t entryLength = frame[fl::kEntryLength];
  auto reply = [&](std::vector<uint8_t> bytes) {
    replies.push_back(Reply{adapter, Latency(local), std::move(bytes)});
  };

  if (SameMac(destination, local.state.mac.data())) {
    if (type == fl::kTypeStationQuery && local.answers.stations) {
      reply(StationReply(local, local, source));
    }
    return replies;
  }
  // The key it is carried under is the one chosen before the frame is handled.
  const Key carryKey =
      local.state.carriesUnderKey0 ? local.state.activeKey0 : local.state.networkKey;
  if (!SameMac(destination, fl::kBroadcast)) {
    Carry(local, carryKey, frame, length, nowMs, replies);
    return replies;
  }

  switch (type) {
    case fl::kTypeStationQuery:
      if (local.answers.stations) reply(StationReply(local, local, source));
      break;
    case fl::kTypeStatistics:
      if (frame[fl::kKindByte] == fl::kStatisticsRequestKind && local.answers.statistics) {
        reply(StatisticsReply(local, source, nowMs));
      }
      break;
    case fl::kTypeParameter:
      if (entryLength != fl::kParameterRequestLength || !local.answers.parameters) break;
      if (frame[fl::kSelector] == fl::kSelectorStored) {
        reply(ParameterReply(local, source, fl::kCopyStored));
      } else if (frame[fl::kSelector] == fl::kSelectorWorking) {
        reply(ParameterReply(local, source, fl::kCopyWorking));
      }
      break;
    case fl::kTypeKeyEntry:
      HandleKeyFrame(local, frame, length);
      break;
    case fl::kTypeModeEntry:
      if (entryLength == fl::kModeEntryLength && length >= fl::kModeFrameSize) {
        std::memcpy(local.state.working.data() + fl::kBlockMode, frame + fl::kModeFrameMode,
                    fl::kModeEntryLength);
        local.state.carriesUnderKey0 = frame[fl::kModeFrameMode + 2] == kCarryUnderKey0;
      }
      break;
    default:
      break;
  }
  Carry(local, carryKey, frame, length, nowMs, replies);
  return replies;
}

std::vector<Reply> Network::Tick(uint64_t nowMs) {
  StartIfNeeded(nowMs);
  std::vector<Reply> replies;
  // Frames held back on a link that have reached their device, in order of
  // arrival; their answers take the link's faults from the moment they are
  // sent, and are told relative to now.
  std::vector<Reply> answers;
  std::stable_sort(inbound_.begin(), inbound_.end(),
                   [](const Inbound& a, const Inbound& b) { return a.dueMs < b.dueMs; });
  while (!inbound_.empty() && inbound_.front().dueMs <= nowMs) {
    const Inbound held = std::move(inbound_.front());
    inbound_.erase(inbound_.begin());
    std::vector<Reply> more =
        HandleNow(held.adapter, held.bytes.data(), held.bytes.size(), held.dueMs);
    Outbound(more);
    for (Reply& r : more) {
      const uint64_t at = held.dueMs + r.delayMs;
      r.delayMs = at > nowMs ? static_cast<uint32_t>(at - nowMs) : 0;
      answers.push_back(std::move(r));
    }
  }
  for (Device& d : devices_) {
    if (d.nextNeighbourMs <= nowMs) {
      Neighbour(d, replies);
      const uint64_t every =
          scenario_.localDevices[static_cast<size_t>(d.state.adapter)].neighbour->everyMs;
      d.nextNeighbourMs += ((nowMs - d.nextNeighbourMs) / every + 1) * every;
    }
    if (d.nextNoticeMs > nowMs) continue;
    replies.push_back(Reply{d.state.adapter, 0, DeviceNotice(d)});
    if (d.notice->everyMs == 0) {
      d.nextNoticeMs = kForever;
    } else {
      // Notices missed while nobody looked are not sent late.
      const uint64_t late = (nowMs - d.nextNoticeMs) / d.notice->everyMs + 1;
      d.nextNoticeMs += late * d.notice->everyMs;
    }
  }
  Outbound(replies);
  replies.insert(replies.end(), std::make_move_iterator(answers.begin()),
                 std::make_move_iterator(answers.end()));
  return replies;
}

uint64_t Network::NextTickMs() const {
  uint64_t next = kForever;
  for (const Device& d : devices_) next = std::min(next, d.nextNoticeMs);
  for (const Device& d : devices_) next = std::min(next, d.nextNeighbourMs);
  for (const Inbound& held : inbound_) next = std::min(next, held.dueMs);
  return next;
}

}  // namespace corva::sim
