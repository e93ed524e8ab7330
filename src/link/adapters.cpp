#include "link/adapters.h"

#include <cstdlib>
#include <cstring>

#include "frame/layout.h"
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

namespace {

bool IsBroadcast(const uint8_t* mac) {
  return std::memcmp(mac, frame::kBroadcast, frame::kMacLength) == 0;
}

}  // namespace

void Link::CloseRingEvents(int adapter) {
  for (int s = 0; s < kRingSlots; ++s) {
    ringEvents[adapter][s].Close();
    rings[adapter][s].overlapped.event = nullptr;
  }
}

int Link::QueryAdapterAddress(int adapter) {
  wirepkt::AdapterRequest request{};
  uint8_t address[6] = {};
  request.requestKind = wirepkt::kRequestQuery;
  request.oid = wirepkt::kOid8023CurrentAddress;
  request.infoBuffer = address;
  request.infoBufferLength = sizeof address;
  request.bytesNeeded = sizeof address;
  uint32_t answer =
      wirepkt::W32N_MakeNdisRequest(Adapters[adapter].handle, &request, &requestOverlapped, 1);
  // When the query fails the slot keeps a zero address rather than stale bytes.
  std::memcpy(Adapters[adapter].adapterMac, address, sizeof address);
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

int Link::InstallFrameFilter(int adapter) {
  return wirepkt::W32N_SetBPFProgram(Adapters[adapter].handle, EtherTypeFilter,
                                     sizeof EtherTypeFilter);
}

int Link::CreateReadEvents(int adapter) {
  for (int s = 0; s < kRingSlots; ++s) {
    if (!ringEvents[adapter][s].Create()) return 0;
    rings[adapter][s].overlapped.event = &ringEvents[adapter][s];
    rings[adapter][s].record.capacity = wirepkt::kReadFrameCapacity;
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
  for (int s = 0; s < kRingSlots; ++s) {
    ReadSlot& slot = rings[adapter][s];
    // A slot without an event (creation stopped early) is never posted: it
    // would complete with no capacity and no way to signal.
    if (slot.overlapped.event == nullptr) continue;
    slot.overlapped.event->Reset();
    wirepkt::W32N_PacketRead(Adapters[adapter].handle, &slot.record, &slot.count, &slot.overlapped,
                             0);
  }
}

void Link::CancelReads(int adapter) {
  for (int s = 0; s < kRingSlots; ++s) {
    ReadSlot& slot = rings[adapter][s];
    if (slot.overlapped.event) slot.overlapped.event->Reset();
    wirepkt::W32N_CancelPacketRead(Adapters[adapter].handle, &slot.record);
  }
}

int Link::OpenAdapters() {
  for (RunProbe& probe : probes_) probe = RunProbe{};
  Handle list = wirepkt::OpenAdapterList();
  if (list == kInvalidHandle) return 0;

  int opened = 0;
  for (Handle entry = wirepkt::FirstAdapterEntry(list); entry != kInvalidHandle;
       entry = wirepkt::NextAdapterEntry(list)) {
    char* name = nullptr;
    uint32_t size = 0;
    uint32_t answer = wirepkt::AdapterEntryName(entry, nullptr, &size);
    if ((answer == 0 || answer == wirepkt::kErrorInsufficientBuffer) && size > 0 &&
        opened < kMaxAdapters) {
      name = static_cast<char*>(std::calloc(size + 1, 1));
      if (name != nullptr && wirepkt::AdapterEntryName(entry, name, &size) == 0 && size > 0) {
        Handle h = wirepkt::W32N_OpenAdapterA(name);
        if (h != kInvalidHandle) {
          AdapterSlot& slot = Adapters[opened];
          slot.handle = h;
          ifIndex_[opened] = wirepkt::InterfaceIndex(name);
          SetName(opened, name);
          ++opened;
        }
      }
    }
    std::free(name);
    wirepkt::ReleaseAdapterEntry(entry);
  }
  wirepkt::CloseAdapterList(list);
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
  QueryAdapterAddress(adapter);
  CreateReadEvents(adapter);
  InstallFrameFilter(adapter);
  SetPacketFilter(adapter, wirepkt::kPacketTypePromiscuous);
  PostReads(adapter);
}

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
  AdapterCount = 0;
  LinkOpen = 0;
  return 1;
}

int Link::SendFrame(int adapter, const uint8_t* frameBytes, uint16_t length) {
  if (length > frame::kMaxFrame || adapter < 0 || adapter >= AdapterCount || !IsPresent(adapter)) {
    ++SendsFailed;
    return 0;
  }
  SendSlot& slot = sendSlots[SendIndex];
  uint16_t wireLength =
      length < frame::kMinFrame ? static_cast<uint16_t>(frame::kMinFrame) : length;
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

ReadRecord* Link::PollRing(int adapter) {
  if (Adapters[adapter].handle == kInvalidHandle) return nullptr;  // its interface went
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
  for (int s = from; s < kRingSlots; ++s) {
    ReadRecord& record = rings[adapter][s].record;
    if (rings[adapter][s].overlapped.event == nullptr) continue;  // never posted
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
  bool learn = false;
  if (std::memcmp(f + frame::kDestination, f + frame::kSource, frame::kMacLength) == 0 &&
      !IsBroadcast(f + frame::kSource)) {
    LocalAnswerSeen = 1;
    learn = true;
  } else if ((type == frame::kTypeStatistics || type == frame::kTypeDeviceNotice) &&
             (body & frame::kKindReplyBit) == 0) {
    learn = true;
  }
  if (learn) {
    std::memcpy(slot.deviceMac, f + frame::kSource, frame::kMacLength);
    slot.deviceFound = 1;
    if (type == frame::kTypeStatistics) slot.deviceKind = body & frame::kKindMask;
  }
  if (type == frame::kTypeParameter && f[frame::kEntryLength] == frame::kParameterReplyLength &&
      body == frame::kCopyStored) {
    slot.paramSeen = 1;
    std::memcpy(slot.paramBlock, f + frame::kBlock, frame::kBlockSize);
  }
  return record;
}

void Link::RepostRead(ReadRecord* record) {
  if (record == nullptr) return;
  const uint32_t a = record->adapterIndex;
  const uint32_t s = record->slotIndex;
  if (a >= static_cast<uint32_t>(kMaxAdapters) || s >= static_cast<uint32_t>(kRingSlots)) return;
  ReadSlot& slot = rings[a][s];
  wirepkt::W32N_PacketRead(Adapters[a].handle, &slot.record, &slot.count, &slot.overlapped, 0);
}

int Link::ReceiveFrame(uint8_t* buffer) {
  for (int i = 0; i < AdapterCount; ++i) {
    ReadRecord* record = ClassifyFrame(i);
    LocalAnswerSeen = 0;
    if (record == nullptr) continue;
    if (frame::IsManagement(record->frame) && !AnswersProbe(i, record->frame)) {
      uint32_t n = record->length;
      if (n > frame::kMaxReceived) n = frame::kMaxReceived;
      std::memcpy(buffer, record->frame, n);
      // Readers look at fixed offsets without knowing the length: what a short
      // frame does not carry reads as zero, never as an earlier frame's bytes.
      std::memset(buffer + n, 0, frame::kMaxReceived - n);
    }
    RepostRead(record);
    return 1;
  }
  return 0;
}

void SpinWait(uint32_t milliseconds) {
  const uint64_t start = platform::TickMs();
  while (platform::TickMs() - start < milliseconds) {
  }
}

}  // namespace corva::link
