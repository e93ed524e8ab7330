#include "link/adapters.h"

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>

#include "frame/layout.h"
#include "frame/mac.h"
#include "link/interfaces.h"
#include "link/startup.h"
#include "platform/clock.h"

namespace corva::link {

using wirepkt::Handle;
using wirepkt::kInvalidHandle;
using wirepkt::ReadRecord;

// ldh [12]; jeq #0x887B, 0, 1; ret #0xFFFFFFFF; ret #0
const wirepkt::BpfInstruction EtherTypeFilter[4] = {
    {0x28, 0, 0, 12},
    {0x15, 0, 1, frame::kEtherType},
    {0x06, 0, 0, 0xFFFFFFFF},
    {0x06, 0, 0, 0},
};

using frame::SameMac;

Link::Link() = default;
Link::~Link() = default;

Link::Ring::Ring() {
  for (std::unique_ptr<RingPart>& part : parts) part = std::make_unique<RingPart>();
}

size_t Link::RingBytes() const {
  size_t bytes = 0;
  for (const std::unique_ptr<Ring>& ring : rings_) {
    if (ring) bytes += sizeof(Ring) + std::size(ring->parts) * sizeof(RingPart);
  }
  return bytes;
}

void Link::CloseRingEvents(int adapter) {
  Ring* ring = rings_[adapter].get();
  if (ring == nullptr) return;
  for (int s = 0; s < kRingSlots; ++s) {
    ring->EventAt(s).Close();
    ring->Read(s).overlapped.event = nullptr;
  }
}

int Link::QueryAdapterAddress(int adapter) {
  wirepkt::AdapterRequest request{};
  uint8_t address[frame::kMacLength] = {};
  request.requestKind = wirepkt::kRequestQuery;
  request.oid = wirepkt::kOid8023CurrentAddress;
  request.infoBuffer = address;
  request.infoBufferLength = sizeof address;
  request.bytesNeeded = sizeof address;
  uint32_t answer =
      wirepkt::W32N_MakeNdisRequest(Adapters[adapter].handle, &request, &requestOverlapped, 1);
  // When the query fails the slot keeps a zero address rather than stale bytes.
  frame::CopyMac(Adapters[adapter].adapterMac, address);
  return answer == 0 ? 1 : 0;
}

int Link::SetPacketFilter(int adapter, uint32_t filter) {
  wirepkt::AdapterRequest request{};
  uint32_t value = filter;
  request.requestKind = wirepkt::kRequestSet;
  request.oid = wirepkt::kOidGenCurrentPacketFilter;
  request.infoBuffer = &value;
  request.infoBufferLength = sizeof value;
  uint32_t answer =
      wirepkt::W32N_MakeNdisRequest(Adapters[adapter].handle, &request, &requestOverlapped, 1);
  return answer == 0 ? 1 : 0;
}

// Returns the library's own answer, not the 1 or 0 that the neighbouring requests make of theirs.
// The program's length is given in bytes, not instructions.
int Link::InstallFrameFilter(int adapter) {
  return wirepkt::W32N_SetBPFProgram(Adapters[adapter].handle, EtherTypeFilter,
                                     sizeof EtherTypeFilter);
}

int Link::CreateReadEvents(int adapter) {
  if (!readBell_.Exists()) readBell_.Create();
  if (!rings_[adapter]) rings_[adapter] = std::make_unique<Ring>();
  Ring& ring = *rings_[adapter];
  for (int s = 0; s < kRingSlots; ++s) {
    if (!ring.EventAt(s).Create()) return 0;
    ring.EventAt(s).Chain(&readBell_);
    ring.Read(s).overlapped.event = &ring.EventAt(s);
    ring.Read(s).record.capacity = wirepkt::kReadFrameCapacity;
  }
  return 1;
}

int Link::CreateSendEvents() {
  for (int i = 0; i < 2; ++i) {
    if (!sendEvents[i].Create()) return 0;
    sendSlots[i].overlapped.event = &sendEvents[i];
  }
  SendIndex = 0;
  return 1;
}

void Link::PostReads(int adapter) {
  if (!rings_[adapter]) return;
  for (int s = 0; s < kRingSlots; ++s) {
    ReadSlot& slot = rings_[adapter]->Read(s);
    // A slot without an event (creation stopped early) is never posted: it
    // would complete with no capacity and no way to signal.
    if (slot.overlapped.event == nullptr) continue;
    slot.overlapped.event->Reset();
    wirepkt::W32N_PacketRead(Adapters[adapter].handle, &slot.record, &slot.count, &slot.overlapped,
                             0);
  }
}

void Link::CancelReads(int adapter) {
  if (!rings_[adapter]) return;
  for (int s = 0; s < kRingSlots; ++s) {
    ReadSlot& slot = rings_[adapter]->Read(s);
    if (slot.overlapped.event) slot.overlapped.event->Reset();
    wirepkt::W32N_CancelPacketRead(Adapters[adapter].handle, &slot.record);
  }
}

int Link::OpenAdapters() {
  for (RunProbe& probe : probes_) probe = RunProbe{};
  Handle list = wirepkt::OpenAdapterList();
  if (list == kInvalidHandle) return 0;

  // What the library lists; the interface rule then decides which of them
  // are opened, and in which order.
  std::vector<std::string> listed;
  for (Handle entry = wirepkt::FirstAdapterEntry(list); entry != kInvalidHandle;
       entry = wirepkt::NextAdapterEntry(list)) {
    char* name = nullptr;
    uint32_t size = 0;
    uint32_t answer = wirepkt::AdapterEntryName(entry, nullptr, &size);
    if ((answer == 0 || answer == wirepkt::kErrorInsufficientBuffer) && size > 0) {
      name = static_cast<char*>(std::calloc(size + 1, 1));
      if (name != nullptr && wirepkt::AdapterEntryName(entry, name, &size) == 0 && size > 0) {
        listed.emplace_back(name);
      }
    }
    std::free(name);
    wirepkt::ReleaseAdapterEntry(entry);
  }
  wirepkt::CloseAdapterList(list);

  choice_ = SurveyInterfaces();
  std::vector<std::pair<std::string, int>> wanted;  // name, rank
  if (choice_.known) {
    for (const std::string& name : choice_.chosen) {
      if (std::find(listed.begin(), listed.end(), name) == listed.end()) continue;
      int rank = 0;
      for (const InterfaceReport& r : choice_.interfaces) {
        if (r.name == name) rank = r.rank;
      }
      wanted.emplace_back(name, rank);
    }
  } else {
    for (const std::string& name : listed) wanted.emplace_back(name, 0);
  }

  int opened = 0;
  for (const auto& [name, rank] : wanted) {
    if (opened == kMaxAdapters) break;
    Handle h = wirepkt::W32N_OpenAdapterA(name.c_str());
    if (h == kInvalidHandle) continue;
    AdapterSlot& slot = Adapters[opened];
    slot.handle = h;
    ifIndex_[opened] = wirepkt::InterfaceIndex(name.c_str());
    rank_[opened] = rank;
    SetName(opened, name.c_str());
    ++opened;
  }
  AdapterCount = opened;

  if (!requestEvent.Create()) {
    for (int i = 0; i < opened; ++i) wirepkt::W32N_CloseAdapter(Adapters[i].handle);
    AdapterCount = 0;
    return 0;
  }
  requestOverlapped.event = &requestEvent;

  for (int i = 0; i < AdapterCount; ++i) PrepareAdapter(i);
  CreateSendEvents();
  return 1;
}

void Link::PrepareAdapter(int adapter) {
  taken[adapter] = 0;
  resume[adapter] = 0;
  learning_[adapter] = false;
  learned_[adapter] = false;
  statsAsked_[adapter] = true;  // no probe yet whose answer could come late
  lastQueryMs_[adapter] = 0;
  QueryAdapterAddress(adapter);
  CreateReadEvents(adapter);
  InstallFrameFilter(adapter);
  SetPacketFilter(adapter, wirepkt::kPacketTypePromiscuous);
  PostReads(adapter);
}

// The filter and the cancels need the open handle, so it is closed after them. The events go last
// because the posted reads point to them.
void Link::ReleaseAdapter(int adapter) {
  SetPacketFilter(adapter, kFilterDeliverNothing);
  CancelReads(adapter);
  wirepkt::W32N_CloseAdapter(Adapters[adapter].handle);
  CloseRingEvents(adapter);
}

void Link::SetName(int adapter, const char* name) {
  std::strncpy(Adapters[adapter].name, name, kNameLength - 1);
  Adapters[adapter].name[kNameLength - 1] = '\0';
}

int Link::CloseAdapters() {
  for (int i = 0; i < AdapterCount; ++i) {
    probes_[i] = RunProbe{};
    if (IsPresent(i)) ReleaseAdapter(i);  // else closed when its interface went
  }
  for (int i = 0; i < 2; ++i) {
    sendEvents[i].Close();
    sendSlots[i].overlapped.event = nullptr;
  }
  requestEvent.Close();
  requestOverlapped.event = nullptr;
  // Every read is cancelled and every adapter closed: the library holds no
  // record of the rings any more.
  for (std::unique_ptr<Ring>& ring : rings_) ring.reset();
  bursting_ = false;
  burstAdapter_ = -1;
  burstCount_ = 0;
  burstUsed_ = 0;
  AdapterCount = 0;
  LinkOpen = 0;
  return 1;
}

int Link::SendFrame(int adapter, const uint8_t* frameBytes, uint16_t length) {
  if (length > frame::kMaxFrame || adapter < 0 || adapter >= AdapterCount || !IsPresent(adapter)) {
    ++SendsFailed;
    return 0;
  }
  uint16_t wireLength =
      length < frame::kMinFrame ? static_cast<uint16_t>(frame::kMinFrame) : length;
  if (bursting_) {
    if (adapter != burstAdapter_ || burstCount_ == kBurstFrames ||
        burstUsed_ + wireLength > kBurstBytes) {
      FlushBurst();
    }
    burstAdapter_ = adapter;
    uint8_t* at = burstBytes_ + burstUsed_;
    std::memcpy(at, frameBytes, length);
    if (wireLength > length) std::memset(at + length, 0, wireLength - length);
    burstLengths_[burstCount_++] = wireLength;
    burstUsed_ += wireLength;
    return 1;
  }
  SendSlot& slot = sendSlots[SendIndex];
  std::memcpy(slot.frame, frameBytes, length);
  if (wireLength > length) std::memset(slot.frame + length, 0, wireLength - length);
  slot.length = wireLength;

  int result = 0;
  if (slot.overlapped.event) slot.overlapped.event->Reset();
  if (wirepkt::W32N_PacketSend(Adapters[adapter].handle, slot.frame, slot.length, &slot.count,
                               &slot.overlapped) != 0) {
    // A send that does not complete within the wait still counts as sent.
    result = 1;
    if (slot.overlapped.event == nullptr ||
        slot.overlapped.event->Wait(kSendWaitMs) == platform::WaitResult::kFailed) {
      result = 0;
    }
  }
  SendIndex ^= 1;
  if (result == 0) ++SendsFailed;
  return result;
}

void Link::BeginBurst() {
  bursting_ = true;
}

int Link::EndBurst() {
  const int failed = FlushBurst();
  bursting_ = false;
  return failed;
}

int Link::FlushBurst() {
  const int count = burstCount_;
  if (count == 0) return 0;
  const uint8_t* frames[kBurstFrames];
  size_t at = 0;
  for (int i = 0; i < count; ++i) {
    frames[i] = burstBytes_ + at;
    at += burstLengths_[i];
  }
  const int adapter = burstAdapter_;
  burstCount_ = 0;
  burstUsed_ = 0;
  burstAdapter_ = -1;
  // The adapter may have gone since its frames were gathered.
  const uint32_t sent = IsPresent(adapter)
                            ? wirepkt::SendFrames(Adapters[adapter].handle, frames, burstLengths_,
                                                  static_cast<uint32_t>(count))
                            : 0;
  const int failed = count - static_cast<int>(sent);
  SendsFailed += static_cast<uint64_t>(failed);
  return failed;
}

ReadRecord* Link::PollRing(int adapter) {
  if (Adapters[adapter].handle == kInvalidHandle) return nullptr;  // its interface went
  if (!rings_[adapter]) return nullptr;
  const uint32_t completed = wirepkt::CompletedReadCount(Adapters[adapter].handle);
  if (completed == taken[adapter]) return nullptr;
  // The lowest completed slot is handed out. The slots below resume[] were
  // not complete when the last scan passed them (or were taken by it); while
  // the library has counted no completion since, they still are not, so the
  // scan goes on from there instead of from slot 0. (The library publishes a
  // read's status before it counts it.) A ring drained in one go is then
  // scanned once, not once per frame.
  const int from = completed == scanCount[adapter] ? resume[adapter] : 0;
  scanCount[adapter] = completed;
  Ring& ring = *rings_[adapter];
  for (int s = from; s < kRingSlots; ++s) {
    ReadSlot& slot = ring.Read(s);
    ReadRecord& record = slot.record;
    if (slot.overlapped.event == nullptr) continue;  // never posted
    if (wirepkt::ReadStatus(record) != 0) continue;
    wirepkt::PublishStatus(record, wirepkt::kStatusPending);
    record.adapterIndex = static_cast<uint32_t>(adapter);
    record.slotIndex = static_cast<uint32_t>(s);
    ++taken[adapter];
    resume[adapter] = s + 1;
    return &record;
  }
  resume[adapter] = kRingSlots;
  return nullptr;
}

ReadRecord* Link::ClassifyFrame(int adapter) {
  ReadRecord* record = PollRing(adapter);
  if (record == nullptr) return nullptr;
  const uint8_t* f = record->frame;
  // A short frame is zero-extended for classification: bytes it does not carry
  // must not come from an earlier frame in the same slot.
  if (record->length < frame::kParameterReplySize) {
    std::memset(record->frame + record->length, 0, frame::kParameterReplySize - record->length);
  }
  if (!frame::IsManagement(f)) return record;

  AdapterSlot& slot = Adapters[adapter];
  const uint8_t type = f[frame::kEntryType];
  const uint8_t body = f[frame::kBody];
  const uint8_t* source = f + frame::kSource;
  const bool fromDevice = !frame::IsZeroMac(slot.deviceMac) && SameMac(source, slot.deviceMac);
  const bool selfAddressed =
      SameMac(f + frame::kDestination, source) && !frame::IsBroadcastMac(source);
  const bool statisticsReply = type == frame::kTypeStatistics && (body & frame::kKindReplyBit) == 0;
  // The local device is learned from an answer to our own probe only: while
  // a probe pass is open, a statistics reply addressed to the probe's sender
  // (or to the adapter), or a local answer (a frame addressed to its own
  // sender). The first such answer of a pass fixes the address; a frame from
  // any other sender never moves it.
  const bool toUs = SameMac(f + frame::kDestination, learnFrom_[adapter]) ||
                    SameMac(f + frame::kDestination, slot.adapterMac);
  const bool answersProbe = (statisticsReply && toUs) || selfAddressed;
  if (learning_[adapter] && answersProbe && (!learned_[adapter] || fromDevice)) {
    frame::CopyMac(slot.deviceMac, source);
    learned_[adapter] = true;
    slot.deviceFound = 1;
    if (type == frame::kTypeStatistics) slot.deviceKind = body & frame::kKindMask;
    if (selfAddressed) LocalAnswerSeen = 1;
  } else if (selfAddressed && fromDevice) {
    LocalAnswerSeen = 1;
  } else if (statisticsReply && fromDevice && slot.deviceFound &&
             IsCompatibleKind(slot.deviceKind)) {
    // The device now answers as a kind the program cannot work with: taken
    // from whole replies only (the reply's size and entry length), and only
    // when it says so twice in a row.
    if (IsCompatibleKind(body & frame::kKindMask)) {
      oddKinds_[adapter] = 0;
    } else if (record->length >= frame::kStatisticsReplySize &&
               f[frame::kEntryLength] == frame::kStatisticsReplyLength &&
               ++oddKinds_[adapter] >= kKindChangeReplies) {
      oddKinds_[adapter] = 0;
      slot.deviceKind = body & frame::kKindMask;
      slot.deviceFound = 0;
      incompatible_ |= 1u << static_cast<unsigned>(adapter);
    }
  }
  if (type == frame::kTypeParameter && f[frame::kEntryLength] == frame::kParameterReplyLength &&
      body == frame::kCopyStored && fromDevice) {
    slot.paramSeen = 1;
    std::memcpy(slot.paramBlock, f + frame::kBlock, frame::kBlockSize);
  }
  return record;
}

bool Link::IsStray(int adapter, const uint8_t* f) const {
  const AdapterSlot& slot = Adapters[adapter];
  const uint8_t type = f[frame::kEntryType];
  const bool statistics =
      type == frame::kTypeStatistics && f[frame::kKindByte] != frame::kStatisticsRequestKind;
  const bool parameters =
      type == frame::kTypeParameter && f[frame::kEntryLength] == frame::kParameterReplyLength;
  if (!statistics && !parameters && type != frame::kTypeDeviceNotice) return false;
  // Before any device is known, nothing can be told apart.
  if (!!frame::IsZeroMac(slot.deviceMac)) return false;
  if (!SameMac(f + frame::kSource, slot.deviceMac)) return true;
  // A statistics reply before the monitor asked answers the probe, late.
  return statistics && !statsAsked_[adapter];
}

bool Link::FromLocalDevice(int adapter, const uint8_t* f) const {
  if (adapter != ReceivedAdapter || adapter < 0 || adapter >= AdapterCount) return false;
  const AdapterSlot& slot = Adapters[adapter];
  return !frame::IsZeroMac(slot.deviceMac) && SameMac(f + frame::kSource, slot.deviceMac);
}

void Link::BeginLearning(int adapter) {
  learning_[adapter] = true;
  learned_[adapter] = false;
}

void Link::RepostRead(ReadRecord* record) {
  if (record == nullptr) return;
  const uint32_t a = record->adapterIndex;
  const uint32_t s = record->slotIndex;
  if (a >= static_cast<uint32_t>(kMaxAdapters) || s >= static_cast<uint32_t>(kRingSlots)) return;
  if (!rings_[a]) return;
  ReadSlot& slot = rings_[a]->Read(static_cast<int>(s));
  wirepkt::W32N_PacketRead(Adapters[a].handle, &slot.record, &slot.count, &slot.overlapped, 0);
}

int Link::ReceiveFrame(uint8_t* buffer) {
  for (int i = 0; i < AdapterCount; ++i) {
    ReadRecord* record = ClassifyFrame(i);
    LocalAnswerSeen = 0;
    if (record == nullptr) continue;
    ReceivedAdapter = i;
    if (frame::IsManagement(record->frame) && !AnswersProbe(i, record->frame) &&
        !IsStray(i, record->frame)) {
      uint32_t n = record->length;
      if (n > frame::kMaxReceived) n = frame::kMaxReceived;
      std::memcpy(buffer, record->frame, n);
      // Readers look at fixed offsets without knowing the length: what a short
      // frame does not carry reads as zero, never as an earlier frame's bytes.
      std::memset(buffer + n, 0, frame::kMaxReceived - n);
    } else if (frame::IsManagement(record->frame) && IsStray(i, record->frame)) {
      ++stray_[i];
    }
    RepostRead(record);
    return 1;
  }
  return 0;
}

bool Link::AwaitFrames(uint64_t deadline, uint32_t adapters) {
  for (;;) {
    const uint64_t now = platform::TickMs();
    if (now >= deadline) return false;
    // Reset before looking: a read that completes after the look rings the
    // bell again, so the wait below cannot miss it.
    readBell_.Reset();
    for (int i = 0; i < AdapterCount; ++i) {
      if ((adapters & (1u << static_cast<unsigned>(i))) == 0 || !IsPresent(i)) continue;
      if (wirepkt::CompletedReadCount(Adapters[i].handle) != taken[i]) return true;
    }
    const auto left = static_cast<uint32_t>(std::min<uint64_t>(deadline - now, UINT32_MAX));
    if (!readBell_.Exists()) {  // no ring was ever set up: nothing can arrive
      platform::SleepMs(left);
      return false;
    }
    if (readBell_.Wait(left) != platform::WaitResult::kSignalled) return false;
  }
}

// Sleeps rather than re-reading the clock: the wait is the same, the
// processor is free meanwhile.
void SpinWait(uint32_t milliseconds) {
  platform::SleepMs(milliseconds);
}

}  // namespace corva::link
