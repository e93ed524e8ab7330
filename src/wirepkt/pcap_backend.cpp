// The libpcap backend: real Ethernet interfaces.
//
// Adapter list: the interfaces libpcap enumerates that are up, not loopback and
// of Ethernet hardware type, at most 256 (the link layer chooses the 16 it
// opens), snapshot by name when the list is
// opened. WIREPKT_INTERFACES (comma-separated names) restricts the list to the
// interfaces it names, in the order it names them; unset or empty, every
// eligible interface is listed in libpcap's order.
//
// Each open adapter has a capture handle and a reader thread. The thread polls
// the handle (100 ms at most per wait, woken at once by an eventfd on close)
// and hands every captured frame to the oldest posted ReadRecord: it copies the
// frame, writes `length`, then publishes `status` 0 last with release ordering,
// and signals the read's event. A frame that finds no posted read is dropped,
// as a driver drops it. The adapter's own sends are never delivered
// (PCAP_D_IN).
//
// Packet filter: 0 (the state after opening) installs a drop-everything
// program in the kernel, so nothing reaches the ring; any non-zero value (the
// link layer uses 0x20, promiscuous) installs the program given to
// SetBPFProgram, or accept-all when none was given. The capture itself is
// always promiscuous.
//
// Locks: `pcapMutex` serialises the calls on one capture handle (dispatch,
// setfilter, inject); `fifoMutex` guards the posted reads and the records they
// point to while a frame is stored. The reader takes pcapMutex, then fifoMutex;
// no path takes them the other way round. Open and close of adapters are
// serialised by the table mutex; calls on one handle must not race with its
// close (the link layer makes every call from one thread). Receiving
// allocates nothing.
#include <net/if.h>
#include <net/if_arp.h>
#include <pcap/pcap.h>
#include <poll.h>
#include <pthread.h>
#include <sys/eventfd.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>
#include <cstddef>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "frame/layout.h"
#include "wirepkt/backend.h"

namespace corva::wirepkt {
namespace {

// Our instruction record is classic BPF's, so programs pass through as they are.
static_assert(sizeof(bpf_insn) == sizeof(BpfInstruction));
static_assert(offsetof(bpf_insn, code) == offsetof(BpfInstruction, code));
static_assert(offsetof(bpf_insn, jt) == offsetof(BpfInstruction, jumpTrue));
static_assert(offsetof(bpf_insn, jf) == offsetof(BpfInstruction, jumpFalse));
static_assert(offsetof(bpf_insn, k) == offsetof(BpfInstruction, constant));

constexpr int kMaxListedAdapters = 256;  // the link layer chooses the 16 it opens
constexpr int kMaxLists = 4;
constexpr int kMaxOpenAdapters = 16;
constexpr size_t kNameCapacity = 64;      // Linux names are at most 15 bytes
constexpr size_t kMaxPostedReads = 1024;  // the link layer posts 512 per adapter
constexpr uint32_t kMaxProgramLength = 256;
constexpr int kSnapLength = static_cast<int>(frame::kMaxFrame);  // a whole frame, no FCS
constexpr int kPollTimeoutMs = 100;
using frame::kMacLength;
constexpr uint32_t kFilterValueLength = 4;

// Answers of MakeNdisRequest, as NDIS words them.
constexpr uint32_t kNdisSuccess = 0;
constexpr uint32_t kNdisFailure = 0xC0000001;
constexpr uint32_t kNdisNotSupported = 0xC00000BB;
constexpr uint32_t kNdisBufferTooShort = 0xC0010016;

constexpr uint32_t kErrorInvalidParameter = 87;  // AdapterEntryName on a bad entry

const bpf_insn kDropAll[] = {BPF_STMT(BPF_RET | BPF_K, 0)};
const bpf_insn kAcceptAll[] = {BPF_STMT(BPF_RET | BPF_K, kSnapLength)};

bool InstallProgram(pcap_t* pcap, const bpf_insn* program, uint32_t count) {
  bpf_program p{};
  p.bf_len = count;
  p.bf_insns = const_cast<bpf_insn*>(program);  // pcap_setfilter copies it
  return pcap_setfilter(pcap, &p) == 0;
}

// The interface's hardware address; false unless it is an Ethernet one.
bool HardwareAddress(const char* name, uint8_t mac[kMacLength]) {
  int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  ifreq ifr{};
  std::strncpy(ifr.ifr_name, name, IFNAMSIZ - 1);
  bool ok = ioctl(fd, SIOCGIFHWADDR, &ifr) == 0 && ifr.ifr_hwaddr.sa_family == ARPHRD_ETHER;
  close(fd);
  if (ok && mac) std::memcpy(mac, ifr.ifr_hwaddr.sa_data, kMacLength);
  return ok;
}

bool Eligible(const pcap_if_t& dev) {
  return (dev.flags & PCAP_IF_UP) && !(dev.flags & PCAP_IF_LOOPBACK) &&
         std::strlen(dev.name) < kNameCapacity && std::strlen(dev.name) < IFNAMSIZ &&
         HardwareAddress(dev.name, nullptr);
}

struct AdapterList {
  bool open = false;
  int count = 0;
  int cursor = 0;
  char names[kMaxListedAdapters][kNameCapacity] = {};

  bool Contains(const char* name) const {
    for (int i = 0; i < count; ++i) {
      if (std::strcmp(names[i], name) == 0) return true;
    }
    return false;
  }
  void Add(const char* name) {
    if (count >= kMaxListedAdapters || Contains(name)) return;
    std::strncpy(names[count], name, kNameCapacity - 1);
    names[count][kNameCapacity - 1] = '\0';
    ++count;
  }
};

struct PostedRead {
  ReadRecord* record;
  uint32_t* count;
  platform::Event* event;
};

struct Adapter {
  std::atomic<bool> open{false};
  char name[kNameCapacity] = {};
  pcap_t* pcap = nullptr;
  int captureFd = -1;
  int wakeFd = -1;
  pthread_t reader{};
  std::atomic<bool> stop{false};

  std::mutex pcapMutex;
  uint32_t packetFilter = 0;  // pcapMutex
  bpf_insn program[kMaxProgramLength] = {};
  uint32_t programLength = 0;  // 0: no program given yet

  std::mutex fifoMutex;
  PostedRead posted[kMaxPostedReads] = {};
  size_t head = 0;  // fifoMutex
  size_t size = 0;
  std::atomic<uint32_t> completed{0};  // reads completed since opening

  PostedRead& At(size_t i) { return posted[(head + i) % kMaxPostedReads]; }
};

class PcapBackend final : public Backend {
 public:
  PcapBackend() = default;
  // An adapter left open at exit is closed here, so no reader thread outlives
  // the storage it works on.
  ~PcapBackend() override {
    for (int i = 0; i < kMaxOpenAdapters; ++i) CloseAdapter(i);
  }

  Handle OpenAdapterList() override;
  Handle FirstAdapterEntry(Handle list) override;
  Handle NextAdapterEntry(Handle list) override;
  uint32_t AdapterEntryName(Handle entry, char* buffer, uint32_t* size) override;
  void ReleaseAdapterEntry(Handle) override {}  // names live with their list
  void CloseAdapterList(Handle list) override;

  Handle OpenAdapter(const char* name) override;
  int CloseAdapter(Handle adapter) override;
  uint32_t MakeNdisRequest(Handle adapter, AdapterRequest* request) override;
  int SetBPFProgram(Handle adapter, const BpfInstruction* program, uint32_t count) override;
  int PacketSend(Handle adapter, const uint8_t* frame, uint32_t length, uint32_t* count,
                 Overlapped* overlapped) override;
  int PacketRead(Handle adapter, ReadRecord* record, uint32_t* count,
                 Overlapped* overlapped) override;
  int CancelPacketRead(Handle adapter, ReadRecord* record) override;
  uint32_t CompletedReadCount(Handle adapter) override {
    Adapter* a = Find(adapter);
    return a ? a->completed.load(std::memory_order_acquire) : 0;
  }
  OpenFailure LastOpenFailure() override { return lastFailure_.load(std::memory_order_acquire); }

 private:
  Adapter* Find(Handle handle);
  AdapterList* FindList(Handle list);
  const char* EntryName(Handle entry);
  Handle Fail(OpenFailure why, pcap_t* pcap);
  static bool ApplyPacketFilter(Adapter& a, uint32_t filter);
  static void* ReaderMain(void* arg);
  static void OnFrame(u_char* user, const pcap_pkthdr* header, const u_char* bytes);

  std::mutex listMutex_;
  AdapterList lists_[kMaxLists];
  std::mutex tableMutex_;
  Adapter adapters_[kMaxOpenAdapters];
  std::atomic<OpenFailure> lastFailure_{OpenFailure::kNone};
};

// --- The adapter list --------------------------------------------------------

Handle PcapBackend::OpenAdapterList() {
  char errbuf[PCAP_ERRBUF_SIZE] = {};
  pcap_if_t* all = nullptr;
  if (pcap_findalldevs(&all, errbuf) != 0) return kInvalidHandle;

  std::lock_guard lock(listMutex_);
  int slot = 0;
  while (slot < kMaxLists && lists_[slot].open) ++slot;
  if (slot == kMaxLists) {
    pcap_freealldevs(all);
    return kInvalidHandle;
  }
  AdapterList& list = lists_[slot];
  list.count = 0;
  list.cursor = 0;

  if (const std::optional<std::vector<std::string>> allowed = AllowedInterfaces()) {
    // Each name in the order given; names that are not eligible are skipped.
    for (const std::string& wanted : *allowed) {
      for (pcap_if_t* d = all; d; d = d->next) {
        if (wanted == d->name && Eligible(*d)) list.Add(d->name);
      }
    }
  } else {
    for (pcap_if_t* d = all; d; d = d->next) {
      if (Eligible(*d)) list.Add(d->name);
    }
  }
  pcap_freealldevs(all);
  list.open = true;
  return slot;
}

AdapterList* PcapBackend::FindList(Handle list) {
  if (list < 0 || list >= kMaxLists || !lists_[list].open) return nullptr;
  return &lists_[list];
}

Handle PcapBackend::FirstAdapterEntry(Handle list) {
  std::lock_guard lock(listMutex_);
  AdapterList* l = FindList(list);
  if (!l || l->count == 0) return kInvalidHandle;
  l->cursor = 1;
  return list * kMaxListedAdapters;
}

Handle PcapBackend::NextAdapterEntry(Handle list) {
  std::lock_guard lock(listMutex_);
  AdapterList* l = FindList(list);
  if (!l || l->cursor >= l->count) return kInvalidHandle;
  return list * kMaxListedAdapters + l->cursor++;
}

const char* PcapBackend::EntryName(Handle entry) {
  if (entry < 0) return nullptr;
  AdapterList* l = FindList(entry / kMaxListedAdapters);
  const int index = static_cast<int>(entry % kMaxListedAdapters);
  if (!l || index >= l->count) return nullptr;
  return l->names[index];
}

uint32_t PcapBackend::AdapterEntryName(Handle entry, char* buffer, uint32_t* size) {
  std::lock_guard lock(listMutex_);
  const char* name = EntryName(entry);
  if (!name || !size) return kErrorInvalidParameter;
  const uint32_t needed = static_cast<uint32_t>(std::strlen(name)) + 1;
  if (!buffer || *size < needed) {
    *size = needed;
    return kErrorInsufficientBuffer;
  }
  std::memcpy(buffer, name, needed);
  *size = needed;
  return 0;
}

void PcapBackend::CloseAdapterList(Handle list) {
  std::lock_guard lock(listMutex_);
  if (AdapterList* l = FindList(list)) l->open = false;
}

// --- One adapter ---------------------------------------------------------------

Adapter* PcapBackend::Find(Handle handle) {
  if (handle < 0 || handle >= kMaxOpenAdapters) return nullptr;
  Adapter& a = adapters_[handle];
  return a.open.load(std::memory_order_acquire) ? &a : nullptr;
}

Handle PcapBackend::Fail(OpenFailure why, pcap_t* pcap) {
  if (pcap) pcap_close(pcap);
  lastFailure_.store(why, std::memory_order_release);
  return kInvalidHandle;
}

Handle PcapBackend::OpenAdapter(const char* name) {
  if (!name || std::strlen(name) >= kNameCapacity) return Fail(OpenFailure::kOther, nullptr);

  char errbuf[PCAP_ERRBUF_SIZE] = {};
  pcap_t* pcap = pcap_create(name, errbuf);
  if (!pcap) return Fail(errno == EPERM ? OpenFailure::kPermission : OpenFailure::kOther, nullptr);
  pcap_set_snaplen(pcap, kSnapLength);
  pcap_set_promisc(pcap, 1);
  pcap_set_immediate_mode(pcap, 1);
  const int activated = pcap_activate(pcap);
  if (activated < 0) {
    const bool denied = activated == PCAP_ERROR_PERM_DENIED ||
                        activated == PCAP_ERROR_PROMISC_PERM_DENIED ||
                        (activated == PCAP_ERROR && errno == EPERM);
    return Fail(denied ? OpenFailure::kPermission : OpenFailure::kOther, pcap);
  }
  if (pcap_datalink(pcap) != DLT_EN10MB || pcap_setdirection(pcap, PCAP_D_IN) != 0 ||
      pcap_setnonblock(pcap, 1, errbuf) != 0 || pcap_get_selectable_fd(pcap) < 0 ||
      !InstallProgram(pcap, kDropAll, 1)) {
    return Fail(OpenFailure::kOther, pcap);
  }

  std::lock_guard lock(tableMutex_);
  int slot = 0;
  while (slot < kMaxOpenAdapters && adapters_[slot].open.load(std::memory_order_relaxed)) ++slot;
  if (slot == kMaxOpenAdapters) return Fail(OpenFailure::kOther, pcap);

  Adapter& a = adapters_[slot];
  std::strncpy(a.name, name, kNameCapacity - 1);
  a.name[kNameCapacity - 1] = '\0';
  a.pcap = pcap;
  a.captureFd = pcap_get_selectable_fd(pcap);
  a.packetFilter = 0;
  a.programLength = 0;
  a.head = 0;
  a.size = 0;
  a.stop.store(false, std::memory_order_relaxed);
  a.wakeFd = eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
  if (a.wakeFd < 0) return Fail(OpenFailure::kOther, pcap);
  if (pthread_create(&a.reader, nullptr, &PcapBackend::ReaderMain, &a) != 0) {
    close(a.wakeFd);
    a.wakeFd = -1;
    a.pcap = nullptr;
    return Fail(OpenFailure::kOther, pcap);
  }
  a.completed.store(0, std::memory_order_relaxed);
  a.open.store(true, std::memory_order_release);
  lastFailure_.store(OpenFailure::kNone, std::memory_order_release);
  return slot;
}

int PcapBackend::CloseAdapter(Handle adapter) {
  std::lock_guard lock(tableMutex_);
  Adapter* a = Find(adapter);
  if (!a) return 0;
  a->open.store(false, std::memory_order_release);
  a->stop.store(true, std::memory_order_release);
  const uint64_t one = 1;
  if (write(a->wakeFd, &one, sizeof one) < 0) {
    // The reader still sees the stop flag within one poll period.
  }
  pthread_join(a->reader, nullptr);
  pcap_close(a->pcap);
  a->pcap = nullptr;
  close(a->wakeFd);
  a->wakeFd = -1;
  std::lock_guard fifo(a->fifoMutex);
  a->head = 0;
  a->size = 0;
  return 1;
}

bool PcapBackend::ApplyPacketFilter(Adapter& a, uint32_t filter) {
  if (filter == 0) {
    a.packetFilter = 0;  // also drops whatever is already in the ring
    return InstallProgram(a.pcap, kDropAll, 1);
  }
  const bool installed = a.programLength > 0 ? InstallProgram(a.pcap, a.program, a.programLength)
                                             : InstallProgram(a.pcap, kAcceptAll, 1);
  if (installed) a.packetFilter = filter;
  return installed;
}

uint32_t PcapBackend::MakeNdisRequest(Handle adapter, AdapterRequest* request) {
  Adapter* a = Find(adapter);
  if (!a || !request) return kNdisFailure;

  if (request->requestKind == kRequestQuery && request->oid == kOid8023CurrentAddress) {
    request->bytesNeeded = kMacLength;
    request->bytesDone = 0;
    if (!request->infoBuffer || request->infoBufferLength < kMacLength) return kNdisBufferTooShort;
    uint8_t mac[kMacLength];
    if (!HardwareAddress(a->name, mac)) return kNdisFailure;
    std::memcpy(request->infoBuffer, mac, kMacLength);
    request->bytesDone = kMacLength;
    return kNdisSuccess;
  }

  if (request->requestKind == kRequestSet && request->oid == kOidGenCurrentPacketFilter) {
    request->bytesDone = 0;
    if (!request->infoBuffer || request->infoBufferLength < kFilterValueLength) {
      request->bytesNeeded = kFilterValueLength;
      return kNdisBufferTooShort;
    }
    uint32_t filter;
    std::memcpy(&filter, request->infoBuffer, sizeof filter);
    std::lock_guard lock(a->pcapMutex);
    if (!ApplyPacketFilter(*a, filter)) return kNdisFailure;
    request->bytesDone = kFilterValueLength;
    return kNdisSuccess;
  }
  return kNdisNotSupported;
}

int PcapBackend::SetBPFProgram(Handle adapter, const BpfInstruction* program, uint32_t count) {
  Adapter* a = Find(adapter);
  if (!a || !program || count == 0 || count > kMaxProgramLength) return 0;
  bpf_insn copy[kMaxProgramLength];
  std::memcpy(copy, program, count * sizeof(bpf_insn));
  if (!bpf_validate(copy, static_cast<int>(count))) return 0;

  std::lock_guard lock(a->pcapMutex);
  if (a->packetFilter != 0 && !InstallProgram(a->pcap, copy, count)) return 0;
  std::memcpy(a->program, copy, count * sizeof(bpf_insn));
  a->programLength = count;
  return 1;
}

int PcapBackend::PacketSend(Handle adapter, const uint8_t* frame, uint32_t length, uint32_t* count,
                            Overlapped* overlapped) {
  Adapter* a = Find(adapter);
  if (!a || !frame || length == 0) return 0;
  int sent;
  {
    std::lock_guard lock(a->pcapMutex);
    sent = pcap_inject(a->pcap, frame, length);
  }
  if (sent < 0 || static_cast<uint32_t>(sent) != length) return 0;
  if (count) *count = length;
  TapFrame(a->name, frame, length, true);
  if (overlapped && overlapped->event) overlapped->event->Set();
  return 1;
}

int PcapBackend::PacketRead(Handle adapter, ReadRecord* record, uint32_t* count,
                            Overlapped* overlapped) {
  Adapter* a = Find(adapter);
  if (!a || !record) return 0;
  std::lock_guard lock(a->fifoMutex);
  for (size_t i = 0; i < a->size; ++i) {
    if (a->At(i).record == record) return 1;  // already outstanding
  }
  if (a->size == kMaxPostedReads) return 0;
  PublishStatus(*record, kStatusPending);
  a->At(a->size) = PostedRead{record, count, overlapped ? overlapped->event : nullptr};
  ++a->size;
  return 1;
}

int PcapBackend::CancelPacketRead(Handle adapter, ReadRecord* record) {
  Adapter* a = Find(adapter);
  if (!a || !record) return 0;
  std::lock_guard lock(a->fifoMutex);
  for (size_t i = 0; i < a->size; ++i) {
    if (a->At(i).record != record) continue;
    if (i == 0) {
      a->head = (a->head + 1) % kMaxPostedReads;
    } else {
      for (size_t j = i; j + 1 < a->size; ++j) a->At(j) = a->At(j + 1);
    }
    --a->size;
    return 1;
  }
  return 0;
}

// --- The reader thread -------------------------------------------------------

void PcapBackend::OnFrame(u_char* user, const pcap_pkthdr* header, const u_char* bytes) {
  Adapter& a = *reinterpret_cast<Adapter*>(user);
  if (a.packetFilter == 0) return;  // runs under pcapMutex
  uint32_t delivered;
  {
    std::lock_guard lock(a.fifoMutex);
    if (a.size == 0) return;  // no read posted: dropped
    const PostedRead read = a.At(0);
    a.head = (a.head + 1) % kMaxPostedReads;
    --a.size;
    ReadRecord& r = *read.record;
    const uint32_t capacity = std::min<uint32_t>(r.capacity, kReadFrameCapacity);
    delivered = std::min<uint32_t>(header->caplen, capacity);
    std::memcpy(r.frame, bytes, delivered);
    r.length = delivered;
    if (read.count) *read.count = delivered;
    PublishStatus(r, 0);
    a.completed.fetch_add(1, std::memory_order_release);
    if (read.event) read.event->Set();
  }
  TapFrame(a.name, bytes, delivered, false);
}

void* PcapBackend::ReaderMain(void* arg) {
  Adapter& a = *static_cast<Adapter*>(arg);
  pollfd fds[2] = {{a.wakeFd, POLLIN, 0}, {a.captureFd, POLLIN, 0}};
  nfds_t watched = 2;  // drops to 1 (the wake fd only) when the capture fails
  while (!a.stop.load(std::memory_order_acquire)) {
    const int ready = poll(fds, watched, kPollTimeoutMs);
    if (a.stop.load(std::memory_order_acquire)) break;
    if (ready < 0) {
      if (errno == EINTR) continue;
      break;
    }
    if (watched < 2 || fds[1].revents == 0) continue;
    std::lock_guard lock(a.pcapMutex);
    if (pcap_dispatch(a.pcap, -1, &PcapBackend::OnFrame, reinterpret_cast<u_char*>(&a)) ==
        PCAP_ERROR) {
      watched = 1;  // the interface went away; the adapter delivers nothing more
    }
  }
  return nullptr;
}

}  // namespace

Backend& PcapBackendInstance() {
  static PcapBackend instance;
  return instance;
}

}  // namespace corva::wirepkt
