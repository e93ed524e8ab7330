#include "sim/network.h"

#include <algorithm>
#include <cstring>

#include "frame/layout.h"
#include "keys/passwords.h"

namespace corva::sim {

namespace fl = corva::frame;

namespace {

constexpr uint8_t kBlankByte = 0xFF;     // an erased block reads as all ones
constexpr uint8_t kTemporaryBit = 0x01;  // in mode byte 2
constexpr size_t kStationReplyBody = 6;  // the MAC of the device that relayed it
constexpr size_t kNoticeBody = 2;        // first byte, then the kind
constexpr size_t kBlockTail = 26;        // bytes 26..49 carry a fixed pattern
constexpr uint8_t kStatisticsReplyLength = fl::kStatisticsReplySize - fl::kBody;
constexpr size_t kRecordCountAt = 18;    // statistics reply: records filled
constexpr size_t kRateRecordValue2 = 8;  // the other direction's value

Key ToKey(const keys::DeviceKey& k) {
  Key out;
  std::copy(k.begin(), k.end(), out.begin());
  return out;
}

Key NetworkKeyOf(const std::optional<Key>& key, const std::string& password) {
  return key ? *key : ToKey(keys::DeriveDeviceKey(password.c_str()));
}

bool SameMac(const uint8_t* a, const uint8_t* b) {
  return std::memcmp(a, b, fl::kMacLength) == 0;
}

// The block a device leaves the factory with: its MAC as head, key0, the
// network key under key number 1, the mode bytes, and a fixed pattern after.
Block BuildBlock(const LocalDeviceConfig& c, const Key& key0, const Key& networkKey) {
  Block b{};
  std::copy(c.mac.begin(), c.mac.end(), b.begin() + fl::kBlockHead);
  std::copy(key0.begin(), key0.end(), b.begin() + fl::kBlockKey0);
  b[fl::kBlockKeyNumber] = 1;
  std::copy(networkKey.begin(), networkKey.end(), b.begin() + fl::kBlockKey1);
  std::copy(c.modeBytes.begin(), c.modeBytes.end(), b.begin() + fl::kBlockMode);
  for (size_t i = kBlockTail; i < b.size(); ++i) {
    b[i] = static_cast<uint8_t>(i * 7 + c.mac[5]);
  }
  return b;
}

std::vector<uint8_t> NewFrame(size_t size, const uint8_t* to, const Mac& from, uint8_t type,
                              uint8_t length) {
  std::vector<uint8_t> f(std::max(size, fl::kMinFrame), 0);
  std::memcpy(&f[fl::kDestination], to, fl::kMacLength);
  std::memcpy(&f[fl::kSource], from.data(), fl::kMacLength);
  f[fl::kEtherTypeAt] = fl::kEtherTypeHi;
  f[fl::kEtherTypeAt + 1] = fl::kEtherTypeLo;
  f[fl::kEntryCount] = 1;
  f[fl::kEntryType] = type;
  f[fl::kEntryLength] = length;
  return f;
}

// splitmix64: small, and the same sequence everywhere for the same seed.
uint64_t NextRandom(uint64_t& state) {
  uint64_t z = (state += 0x9E3779B97F4A7C15ull);
  z = (z ^ (z >> 30)) * 0xBF58476D1CE4E5B9ull;
  z = (z ^ (z >> 27)) * 0x94D049BB133111EBull;
  return z ^ (z >> 31);
}

}  // namespace

Network::Network(Scenario scenario) : scenario_(std::move(scenario)), random_(scenario_.seed) {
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
    devices_.push_back(std::move(d));
  }
}

void Network::Start(uint64_t nowMs) {
  started_ = true;
  startMs_ = nowMs;
  for (Device& d : devices_) {
    d.nextNoticeMs = (d.notice && !d.silent) ? nowMs + d.notice->atMs : kForever;
  }
}

void Network::StartIfNeeded(uint64_t nowMs) {
  if (!started_) Start(nowMs);
}

const DeviceState* Network::Find(const Mac& mac) const {
  for (const Device& d : devices_) {
    if (d.state.mac == mac) return &d.state;
  }
  return nullptr;
}

const Network::Device* Network::Of(const DeviceState& state) const {
  for (const Device& d : devices_) {
    if (&d.state == &state) return &d;
  }
  return nullptr;
}

Network::Device* Network::FindDevice(const uint8_t* mac) {
  for (Device& d : devices_) {
    if (SameMac(d.state.mac.data(), mac)) return &d;
  }
  return nullptr;
}

bool Network::OnWiring(const DeviceState& device, uint64_t nowMs) const {
  const Device* d = Of(device);
  if (d == nullptr || d->online.empty()) return true;
  const uint64_t t = nowMs >= startMs_ ? nowMs - startMs_ : 0;
  return std::any_of(d->online.begin(), d->online.end(),
                     [t](const Window& w) { return w.fromMs <= t && t < w.untilMs; });
}

// Whether `other` hears what `local` carries over the wiring for it: the same
// network key, or the local device's active key 0 is the other's device key.
bool Network::Reaches(const Device& local, const Device& other) const {
  return local.state.networkKey == other.state.networkKey ||
         local.state.activeKey0 == other.state.deviceKey;
}

std::vector<const DeviceState*> Network::StationsInNetwork(int adapter, uint64_t nowMs) const {
  std::vector<const DeviceState*> out;
  if (adapter < 0 || adapter >= LocalCount()) return out;
  const Device& local = devices_[static_cast<size_t>(adapter)];
  // Remote devices first, in scenario order, then the other local devices.
  const size_t locals = scenario_.localDevices.size();
  auto consider = [&](const Device& d) {
    if (&d == &local || out.size() >= fl::kRateRecordCount) return;
    if (d.silent || !OnWiring(d.state, nowMs)) return;
    if (d.state.networkKey == local.state.networkKey) out.push_back(&d.state);
  };
  for (size_t i = locals; i < devices_.size(); ++i) consider(devices_[i]);
  for (size_t i = 0; i < locals; ++i) consider(devices_[i]);
  return out;
}

uint16_t Network::NextRateValue(const RateConfig& rate) {
  if (rate.jitter == 0) return rate.value;
  const uint64_t span = 2u * rate.jitter + 1u;
  const int64_t offset = static_cast<int64_t>(NextRandom(random_) % span) - rate.jitter;
  const int64_t v = std::clamp<int64_t>(rate.value + offset, 0, 0xFFFF);
  return static_cast<uint16_t>(v);
}

std::vector<uint8_t> Network::StatisticsReply(const Device& local, const Mac& to, uint64_t nowMs) {
  std::vector<uint8_t> f = NewFrame(fl::kStatisticsReplySize, to.data(), local.state.mac,
                                    fl::kTypeStatistics, kStatisticsReplyLength);
  f[fl::kKindByte] = static_cast<uint8_t>(local.state.kind & fl::kKindMask);
  const std::vector<const DeviceState*> stations = StationsInNetwork(local.state.adapter, nowMs);
  f[kRecordCountAt] = static_cast<uint8_t>(stations.size());
  size_t at = fl::kRateRecords;
  for (const DeviceState* s : stations) {
    const Device& d = *Of(*s);
    std::memcpy(&f[at + fl::kRateRecordMac], s->mac.data(), fl::kMacLength);
    if (d.rate.markBit0) f[at + fl::kRateRecordMac] |= 0x01;
    const uint16_t v = NextRateValue(d.rate);
    for (size_t field : {fl::kRateRecordValue, kRateRecordValue2}) {
      f[at + field] = static_cast<uint8_t>(v & 0xFF);
      f[at + field + 1] = static_cast<uint8_t>(v >> 8);
    }
    at += fl::kRateRecordSize;
  }
  return f;
}

std::vector<uint8_t> Network::ParameterReply(const Device& local, const Mac& to,
                                             uint8_t copy) const {
  std::vector<uint8_t> f = NewFrame(fl::kParameterReplySize, to.data(), local.state.mac,
                                    fl::kTypeParameter, fl::kParameterReplyLength);
  f[fl::kCopy] = copy;
  const Block& b = copy == fl::kCopyStored ? local.state.stored : local.state.working;
  std::copy(b.begin(), b.end(), f.begin() + fl::kBlock);
  return f;
}

std::vector<uint8_t> Network::StationReply(const Device& local, const Device& station,
                                           const Mac& to) const {
  std::vector<uint8_t> f = NewFrame(fl::kBody + kStationReplyBody, to.data(), station.state.mac,
                                    fl::kTypeStationReply, kStationReplyBody);
  std::memcpy(&f[fl::kBody], local.state.mac.data(), fl::kMacLength);
  return f;
}

std::vector<uint8_t> Network::DeviceNotice(const Device& local) const {
  std::vector<uint8_t> f = NewFrame(fl::kBody + kNoticeBody, fl::kBroadcast, local.state.mac,
                                    fl::kTypeDeviceNotice, kNoticeBody);
  f[fl::kBody] = local.notice->firstByte;
  f[fl::kBody + 1] = static_cast<uint8_t>(local.state.kind & fl::kKindMask);
  return f;
}

void Network::HandleKeyFrame(Device& local, const uint8_t* frame, size_t length) {
  // Walk the entries as the device firmware would, bounded by the frame.
  const uint8_t* keyEntry = nullptr;
  const uint8_t* modeEntry = nullptr;
  size_t at = fl::kEntryType;
  for (int i = 0; i < frame[fl::kEntryCount]; ++i) {
    if (at + 2 > length) break;
    const uint8_t type = frame[at];
    const uint8_t bodyLength = frame[at + 1];
    const size_t body = at + 2;
    if (body + bodyLength > length) break;
    if (type == fl::kTypeKeyEntry && bodyLength == fl::kKeyEntryLength && !keyEntry) {
      keyEntry = frame + body;
    } else if (type == fl::kTypeModeEntry && bodyLength == fl::kModeEntryLength && !modeEntry) {
      modeEntry = frame + body;
    }
    at = body + bodyLength;
  }
  if (keyEntry == nullptr) return;
  const uint8_t number = keyEntry[0];
  if (number > 1) return;
  Key key;
  std::memcpy(key.data(), keyEntry + 1, key.size());
  const bool temporary = modeEntry != nullptr && (modeEntry[1] & kTemporaryBit) != 0;

  auto write = [&](size_t offset, const uint8_t* bytes, size_t n) {
    std::memcpy(local.state.working.data() + offset, bytes, n);
    if (!temporary) std::memcpy(local.state.stored.data() + offset, bytes, n);
  };
  if (number == 0) {
    local.state.activeKey0 = key;
  } else {
    local.state.networkKey = key;
    write(fl::kBlockKeyNumber, &number, 1);
    write(fl::kBlockKey1, key.data(), key.size());
  }
  if (modeEntry != nullptr) write(fl::kBlockMode, modeEntry, fl::kModeEntryLength);
}

void Network::AdoptRemoteKey(Device& local, const uint8_t* frame, size_t length, Device& target) {
  if (length < fl::kKey + fl::kKeySize || frame[fl::kEntryLength] != fl::kKeyEntryLength) return;
  if (frame[fl::kKeyNumber] != 1) return;
  if (local.state.activeKey0 != target.state.deviceKey) return;  // cannot be read there
  std::memcpy(target.state.networkKey.data(), frame + fl::kKey, fl::kKeySize);
  if (target.state.adapter >= 0) {
    // A local device of another adapter keeps what it was given, as from its own adapter.
    const uint8_t number = 1;
    for (Block* b : {&target.state.working, &target.state.stored}) {
      (*b)[fl::kBlockKeyNumber] = number;
      std::memcpy(b->data() + fl::kBlockKey1, frame + fl::kKey, fl::kKeySize);
    }
  }
}

std::vector<Reply> Network::Handle(int adapter, const uint8_t* frame, size_t length,
                                   uint64_t nowMs) {
  StartIfNeeded(nowMs);
  std::vector<Reply> replies;
  if (adapter < 0 || adapter >= LocalCount()) return replies;
  if (frame == nullptr || length <= fl::kBody || !fl::IsManagement(frame)) return replies;
  Device& local = devices_[static_cast<size_t>(adapter)];
  if (local.silent) return replies;

  Mac source;
  std::memcpy(source.data(), frame + fl::kSource, fl::kMacLength);
  const uint8_t* destination = frame + fl::kDestination;
  const uint8_t type = frame[fl::kEntryType];
  const uint8_t entryLength = frame[fl::kEntryLength];
  const bool broadcast = SameMac(destination, fl::kBroadcast);
  auto reply = [&](uint32_t delay, std::vector<uint8_t> bytes) {
    replies.push_back(Reply{adapter, delay, std::move(bytes)});
  };

  if (type == fl::kTypeStationQuery) {
    const bool toLocal = broadcast || SameMac(destination, local.state.mac.data());
    if (toLocal && local.answers.stations) {
      reply(local.latencyMs, StationReply(local, local, source));
    }
    for (Device& other : devices_) {
      if (&other == &local || other.silent || !OnWiring(other.state, nowMs)) continue;
      if (!broadcast && !SameMac(destination, other.state.mac.data())) continue;
      if (!Reaches(local, other)) continue;
      reply(local.latencyMs + other.latencyMs, StationReply(local, other, source));
    }
    return replies;
  }

  if (!broadcast) {
    // Only key frames are carried to another device; nothing else has an effect there.
    Device* target = FindDevice(destination);
    if (type == fl::kTypeKeyEntry && target != nullptr && target != &local && !target->silent &&
        OnWiring(target->state, nowMs)) {
      AdoptRemoteKey(local, frame, length, *target);
    }
    return replies;
  }

  switch (type) {
    case fl::kTypeStatistics:
      if (frame[fl::kKindByte] == fl::kStatisticsRequestKind && local.answers.statistics) {
        reply(local.latencyMs, StatisticsReply(local, source, nowMs));
      }
      break;
    case fl::kTypeParameter:
      if (entryLength != fl::kParameterRequestLength || !local.answers.parameters) break;
      if (frame[fl::kSelector] == fl::kSelectorStored) {
        reply(local.latencyMs, ParameterReply(local, source, fl::kCopyStored));
      } else if (frame[fl::kSelector] == fl::kSelectorWorking) {
        reply(local.latencyMs, ParameterReply(local, source, fl::kCopyWorking));
      }
      break;
    case fl::kTypeKeyEntry:
      HandleKeyFrame(local, frame, length);
      break;
    case fl::kTypeModeEntry:
      if (entryLength == fl::kModeEntryLength && length >= fl::kModeFrameSize) {
        std::memcpy(local.state.working.data() + fl::kBlockMode, frame + fl::kModeFrameMode,
                    fl::kModeEntryLength);
      }
      break;
    default:
      break;
  }
  return replies;
}

std::vector<Reply> Network::Tick(uint64_t nowMs) {
  StartIfNeeded(nowMs);
  std::vector<Reply> replies;
  for (Device& d : devices_) {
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
  return replies;
}

uint64_t Network::NextTickMs() const {
  uint64_t next = kForever;
  for (const Device& d : devices_) next = std::min(next, d.nextNoticeMs);
  return next;
}

}  // namespace corva::sim
