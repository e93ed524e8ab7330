#include "wirepkt/virtual_wire.h"

#include <algorithm>
#include <cstring>

#include "frame/mac.h"
#include "platform/clock.h"

namespace corva::wirepkt {

namespace {
// Adapter handles are offset so that a stray 0 or small integer is no handle.
constexpr Handle kHandleBase = 0x100;
constexpr Handle kListHandle = 0x55;

// Null when the installed clock is not a VirtualClock; the wire then takes its time from
// platform::TickMs and gets no callbacks.
platform::VirtualClock* InstalledVirtualClock() {
  return dynamic_cast<platform::VirtualClock*>(platform::InstalledClock());
}
}  // namespace

VirtualWire::VirtualWire() {
  if (platform::VirtualClock* clock = InstalledVirtualClock()) {
    // The callback captures `this`, so it must be removed before the wire dies. Without a virtual
    // clock at construction the id stays 0, which the destructor reads as nothing to remove.
    listenerId_ = clock->AddListener([this](uint64_t) { Deliver(); });
  }
}

VirtualWire::~VirtualWire() {
  if (platform::VirtualClock* clock = InstalledVirtualClock()) {
    if (listenerId_ != 0) clock->RemoveListener(listenerId_);
  }
}

int VirtualWire::AddAdapter(const std::string& name, const frame::MacAddress& mac) {
  Adapter a;
  a.name = name;
  a.mac = mac;
  adapters_.push_back(std::move(a));
  return static_cast<int>(adapters_.size()) - 1;
}

// Handle 0x102 gives index 2. A closed adapter gives -1, so its handle stops working until the
// adapter is opened again, which yields the same value.
int VirtualWire::IndexOf(Handle adapter) const {
  Handle i = adapter - kHandleBase;
  if (i < 0 || i >= static_cast<Handle>(adapters_.size())) return -1;
  if (!adapters_[static_cast<size_t>(i)].open) return -1;
  return static_cast<int>(i);
}

void VirtualWire::Inject(int adapter, const uint8_t* frame, size_t length, uint64_t delayMs) {
  Adapter& a = adapters_[static_cast<size_t>(adapter)];
  uint64_t now = InstalledVirtualClock() ? InstalledVirtualClock()->Peek() : platform::TickMs();
  // With a clock at 1000 and a delay of 50 the frame is due at 1050; `seq` keeps injection order
  // among frames due together.
  a.pending.push_back({now + delayMs, seq_++, std::vector<uint8_t>(frame, frame + length)});
  if (delayMs == 0) Deliver();
}

void VirtualWire::Land(Adapter& a, const std::vector<uint8_t>& bytes) {
  // Opening resets the packet filter to 0, so frames arriving before MakeNdisRequest sets one are
  // counted as dropped.
  if (!a.open || a.gone || a.packetFilter == 0) {
    ++a.dropped;
    return;
  }
  uint32_t keep = static_cast<uint32_t>(bytes.size());
  if (!a.filter.empty()) {
    // The program's result is the number of bytes to keep. It runs before the search for a read,
    // so a rejected frame uses up no read and is not counted as dropped.
    keep = RunBpf(a.filter.data(), static_cast<uint32_t>(a.filter.size()), bytes.data(), keep);
    if (keep == 0) return;  // filtered out, as the driver would
  }
  if (a.posted.empty()) {
    ++a.dropped;  // no read waiting: the frame is lost
    return;
  }
  Posted p = a.posted.front();
  a.posted.pop_front();
  Fill(a, p, bytes.data(), keep);
}

// A 100-byte frame in a record with capacity 60 is cut to 60, and `length` says 60. The caller's
// count is not kept with the read, so the record alone carries the size.
void VirtualWire::Fill(Adapter& a, const Posted& p, const uint8_t* bytes, uint32_t length) {
  uint32_t n = std::min<uint32_t>(length, p.record->capacity);
  std::memcpy(p.record->frame, bytes, n);
  p.record->length = n;
  // Status goes last, after bytes and length, and before the event, so whoever sees 0 or wakes up
  // finds a complete record.
  PublishStatus(*p.record, 0);
  ++a.completed;
  if (p.overlapped && p.overlapped->event) p.overlapped->event->Set();
  TapFrame(a.name.c_str(), bytes, n, false);
}

bool VirtualWire::CompleteRead(int adapter, ReadRecord* record, const std::vector<uint8_t>& frame) {
  Adapter& a = adapters_[static_cast<size_t>(adapter)];
  for (auto it = a.posted.begin(); it != a.posted.end(); ++it) {
    if (it->record != record) continue;
    // Copied because the erase destroys the queue's entry.
    Posted p = *it;
    a.posted.erase(it);
    Fill(a, p, frame.data(), static_cast<uint32_t>(frame.size()));
    return true;
  }
  return false;
}

uint32_t VirtualWire::CompletedReadCount(Handle adapter) {
  int i = IndexOf(adapter);
  return i < 0 ? 0 : adapters_[static_cast<size_t>(i)].completed;
}

int VirtualWire::Deliver() {
  // A nested call would sort and erase the very list the outer loop is indexing, so it returns at
  // once.
  if (delivering_) return 0;
  delivering_ = true;
  uint64_t now = InstalledVirtualClock() ? InstalledVirtualClock()->Peek() : platform::TickMs();
  int landed = 0;
  for (Adapter& a : adapters_) {
    if (a.pending.empty()) continue;
    // Due frames leave in the order of their due time, then of injection.
    std::stable_sort(a.pending.begin(), a.pending.end(), [](const Pending& x, const Pending& y) {
      // Frames given as due/seq 10/7, 10/3 and 5/9 leave as 5/9, 10/3, 10/7.
      return x.due != y.due ? x.due < y.due : x.seq < y.seq;
    });
    size_t taken = 0;
    while (taken < a.pending.size() && a.pending[taken].due <= now) {
      size_t before = a.posted.size();
      Land(a, a.pending[taken].bytes);
      // Land returns nothing; a shorter read queue is the sign that the frame was stored and not
      // dropped or filtered.
      if (a.posted.size() < before) ++landed;
      ++taken;
    }
    a.pending.erase(a.pending.begin(), a.pending.begin() + static_cast<std::ptrdiff_t>(taken));
  }
  delivering_ = false;
  return landed;
}

// The adapter stays open and keeps its posted reads, which remain pending and can complete after
// PlugBack.
void VirtualWire::Unplug(int adapter) {
  Adapter& a = adapters_[static_cast<size_t>(adapter)];
  a.gone = true;
  a.pending.clear();  // frames on their way are lost with it
  announced_.push_back({InterfaceEvent::Kind::kDown, a.name, {}, adapter + 1});
}

void VirtualWire::PlugBack(int adapter) {
  Adapter& a = adapters_[static_cast<size_t>(adapter)];
  a.gone = false;
  announced_.push_back({InterfaceEvent::Kind::kUp, a.name, {}, adapter + 1});
}

void VirtualWire::Rename(int adapter, const std::string& name) {
  Adapter& a = adapters_[static_cast<size_t>(adapter)];
  // Queued before the assignment below, while the old name is still there to report.
  announced_.push_back({InterfaceEvent::Kind::kRenamed, name, a.name, adapter + 1});
  a.name = name;
}

void VirtualWire::Announce(int adapter) {
  announced_.push_back(
      {InterfaceEvent::Kind::kUp, adapters_[static_cast<size_t>(adapter)].name, {}});
}

int VirtualWire::InterfaceIndex(const char* name) {
  for (size_t i = 0; i < adapters_.size(); ++i) {
    if (adapters_[i].name == name) return static_cast<int>(i) + 1;
  }
  return 0;
}

bool VirtualWire::InterfaceFacts(std::vector<LinkFacts>* out) {
  out->clear();
  for (size_t i = 0; i < adapters_.size(); ++i) {
    const Adapter& a = adapters_[i];
    if (a.gone) continue;
    LinkFacts f = a.facts;
    if (!a.factsSet) {
      f.ethernet = f.up = f.carrier = f.hardware = true;
    }
    f.name = a.name;
    f.index = static_cast<int>(i) + 1;
    out->push_back(f);
  }
  return true;
}

void VirtualWire::TakeInterfaceEvents(std::vector<InterfaceEvent>* events) {
  events->insert(events->end(), announced_.begin(), announced_.end());
  announced_.clear();
}

// One list can be open at a time. The cursor starts invalid, so NextAdapterEntry yields nothing
// until FirstAdapterEntry has been called.
Handle VirtualWire::OpenAdapterList() {
  if (!listAvailable_ || listOpen_) return kInvalidHandle;
  listOpen_ = true;
  listCursor_ = kInvalidHandle;
  return kListHandle;
}

Handle VirtualWire::FirstAdapterEntry(Handle list) {
  if (list != kListHandle || adapters_.empty()) return kInvalidHandle;
  listCursor_ = 0;
  return listCursor_;
}

Handle VirtualWire::NextAdapterEntry(Handle list) {
  if (list != kListHandle || listCursor_ == kInvalidHandle) return kInvalidHandle;
  ++listCursor_;
  // With two adapters the walk gives 0, 1, then the invalid handle, and stays there.
  if (listCursor_ >= static_cast<Handle>(adapters_.size())) listCursor_ = kInvalidHandle;
  return listCursor_;
}

// `size` is in and out and includes the terminator: "eth0" needs 5. A null or short buffer only
// reports the size needed.
uint32_t VirtualWire::AdapterEntryName(Handle entry, char* buffer, uint32_t* size) {
  if (entry < 0 || entry >= static_cast<Handle>(adapters_.size()) || size == nullptr) return 87;
  const std::string& name = adapters_[static_cast<size_t>(entry)].name;
  uint32_t needed = static_cast<uint32_t>(name.size() + 1);
  if (buffer == nullptr || *size < needed) {
    *size = needed;
    return kErrorInsufficientBuffer;
  }
  std::memcpy(buffer, name.c_str(), needed);
  *size = needed;
  return 0;
}

// Entries are plain indices and own nothing.
void VirtualWire::ReleaseAdapterEntry(Handle) {}

void VirtualWire::CloseAdapterList(Handle list) {
  if (list == kListHandle) listOpen_ = false;
}

Handle VirtualWire::OpenAdapter(const char* name) {
  for (size_t i = 0; i < adapters_.size(); ++i) {
    Adapter& a = adapters_[i];
    if (a.name != name) continue;
    if (a.refuseOpen || a.gone || a.open) return kInvalidHandle;
    a.open = true;
    ++a.opens;
    // Each opening starts without filters, reads or completions. Pending frames are kept, so one
    // injected earlier can still arrive if it falls due later.
    a.packetFilter = 0;
    a.filter.clear();
    a.posted.clear();
    a.completed = 0;
    return kHandleBase + static_cast<Handle>(i);
  }
  return kInvalidHandle;
}

int VirtualWire::CloseAdapter(Handle adapter) {
  int i = IndexOf(adapter);
  if (i < 0) return 0;
  Adapter& a = adapters_[static_cast<size_t>(i)];
  a.open = false;
  ++a.closes;
  // These reads are forgotten without completion: their status is not changed and their events are
  // not set.
  a.posted.clear();
  return 1;
}

uint32_t VirtualWire::MakeNdisRequest(Handle adapter, AdapterRequest* request) {
  Deliver();
  int i = IndexOf(adapter);
  if (i < 0 || request == nullptr) return 1;
  Adapter& a = adapters_[static_cast<size_t>(i)];
  if (request->requestKind == kRequestQuery && request->oid == kOid8023CurrentAddress) {
    if (request->infoBufferLength < 6 || request->infoBuffer == nullptr) return 1;
    std::memcpy(request->infoBuffer, a.mac.data(), frame::kMacLength);
    request->bytesDone = 6;
    return 0;
  }
  if (request->requestKind == kRequestSet && request->oid == kOidGenCurrentPacketFilter) {
    if (request->infoBufferLength < 4 || request->infoBuffer == nullptr) return 1;
    std::memcpy(&a.packetFilter, request->infoBuffer, 4);
    request->bytesDone = 4;
    return 0;
  }
  return 1;
}

int VirtualWire::SetBPFProgram(Handle adapter, const BpfInstruction* program, uint32_t count) {
  int i = IndexOf(adapter);
  if (i < 0 || program == nullptr) return 0;
  // The program is copied, and a count of 0 leaves no filter, which lets every frame through.
  // Frames still pending meet the filter in force when they land.
  adapters_[static_cast<size_t>(i)].filter.assign(program, program + count);
  return 1;
}

void VirtualWire::SetRefusedSource(const uint8_t* mac) {
  refuseSource_ = mac != nullptr;
  if (mac) frame::CopyMac(refusedSource_, mac);
}

int VirtualWire::PacketSend(Handle adapter, const uint8_t* frame, uint32_t length, uint32_t* count,
                            Overlapped* overlapped) {
  Deliver();
  int i = IndexOf(adapter);
  if (i < 0 || !sendAccepted_ || adapters_[static_cast<size_t>(i)].gone) return 0;
  if (refuseSource_ && length >= frame::kEtherTypeAt &&
      frame::SameMac(frame + frame::kSource, refusedSource_)) {
    return 0;
  }
  if (count) *count = length;
  uint64_t now = InstalledVirtualClock() ? InstalledVirtualClock()->Peek() : platform::TickMs();
  sent_.push_back({i, std::vector<uint8_t>(frame, frame + length), now});
  TapFrame(adapters_[static_cast<size_t>(i)].name.c_str(), frame, length, true);
  if (sendCompletes_ && overlapped && overlapped->event) overlapped->event->Set();
  if (responder_) {
    // The responder sees a copy: the caller's buffer is reused at once.
    std::vector<uint8_t> copy(frame, frame + length);
    responder_(*this, i, copy.data(), copy.size());
  }
  return 1;
}

int VirtualWire::PacketRead(Handle adapter, ReadRecord* record, uint32_t* count,
                            Overlapped* overlapped) {
  int i = IndexOf(adapter);
  if (i < 0 || record == nullptr) return 0;
  if (count) *count = 0;
  // Must precede Deliver, which may complete this read at once; set afterwards, it would overwrite
  // the final status.
  PublishStatus(*record, kStatusPending);
  adapters_[static_cast<size_t>(i)].posted.push_back({record, overlapped});
  Deliver();
  return 1;
}

// Returns 1 for an open adapter even if the record was not posted, so the result does not tell a
// cancelled read from one already completed.
int VirtualWire::CancelPacketRead(Handle adapter, ReadRecord* record) {
  int i = IndexOf(adapter);
  if (i < 0) return 0;
  // A record is posted at most once, and a ring is cancelled in posting order, so
  // the search mostly ends at the front: closing a ring stays linear.
  auto& posted = adapters_[static_cast<size_t>(i)].posted;
  auto it = std::find_if(posted.begin(), posted.end(),
                         [record](const Posted& p) { return p.record == record; });
  if (it != posted.end()) posted.erase(it);
  return 1;
}

}  // namespace corva::wirepkt
