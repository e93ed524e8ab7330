#include "wire/packet_ports.h"

#include <arpa/inet.h>
#include <linux/filter.h>
#include <linux/if_ether.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <net/if_arp.h>
#include <pcap/pcap.h>
#include <poll.h>
#include <sys/capability.h>
#include <sys/ioctl.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <ctime>

#include "wire/link_kind.h"

namespace corva::wire {
namespace {

static_assert(sizeof(sock_filter) == sizeof(wirepkt::BpfInstruction));

constexpr uint32_t kSnapLength = proto::kMaxSendLength;
constexpr uint32_t kRingFrameBytes = 2048;  // the ring's accounting unit; frames vary in V3
static_assert(kRingBlockBytes % kRingFrameBytes == 0);

// The interface's hardware address; false unless it has an Ethernet one.
bool HardwareAddress(const char* name, uint8_t* mac) {
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  ifreq ifr{};
  std::strncpy(ifr.ifr_name, name, IFNAMSIZ - 1);
  const bool ok = ioctl(fd, SIOCGIFHWADDR, &ifr) == 0 && ifr.ifr_hwaddr.sa_family == ARPHRD_ETHER;
  close(fd);
  if (ok && mac) std::memcpy(mac, ifr.ifr_hwaddr.sa_data, proto::kMacLength);
  return ok;
}

bool IsEthernet(const char* name, uint8_t* mac) {
  LinkFacts facts;
  return ReadLinkFacts(name, 0, &facts) && IsEthernetPort(facts) && HardwareAddress(name, mac);
}

// CAP_NET_RAW in the effective set for the life of the scope, if permitted.
class RawCapabilityScope {
 public:
  RawCapabilityScope() { Set(CAP_SET); }
  ~RawCapabilityScope() { Set(CAP_CLEAR); }
  RawCapabilityScope(const RawCapabilityScope&) = delete;
  RawCapabilityScope& operator=(const RawCapabilityScope&) = delete;

 private:
  static void Set(cap_flag_value_t value) {
    cap_t caps = cap_get_proc();
    if (!caps) return;
    cap_flag_value_t permitted = CAP_CLEAR;
    cap_get_flag(caps, CAP_NET_RAW, CAP_PERMITTED, &permitted);
    if (permitted == CAP_SET) {
      const cap_value_t raw[] = {CAP_NET_RAW};
      cap_set_flag(caps, CAP_EFFECTIVE, 1, raw, value);
      cap_set_proc(caps);
    }
    cap_free(caps);
  }
};

// Attaches a program to a packet socket as a socket filter. Refused, the
// socket keeps the program it had. The kernel's copy is read back: accepted
// means the kernel holds a program of that length.
bool InstallProgram(int fd, const wirepkt::BpfInstruction* program, uint32_t count) {
  if (count == 0 || count > BPF_MAXINSNS) return false;
  sock_fprog p{};
  p.len = static_cast<unsigned short>(count);
  p.filter = const_cast<sock_filter*>(reinterpret_cast<const sock_filter*>(program));
  if (setsockopt(fd, SOL_SOCKET, SO_ATTACH_FILTER, &p, sizeof p) != 0) return false;
  socklen_t held = 0;  // with no room given, the kernel tells the length of its copy
  return getsockopt(fd, SOL_SOCKET, SO_GET_FILTER, nullptr, &held) == 0 && held == count;
}

template <typename T>
bool SetOption(int fd, int level, int name, const T& value) {
  return setsockopt(fd, level, name, &value, sizeof value) == 0;
}

}  // namespace

bool KeepOnlyRawCapability() {
  cap_t current = cap_get_proc();
  if (!current) return false;
  cap_flag_value_t permitted = CAP_CLEAR;
  cap_get_flag(current, CAP_NET_RAW, CAP_PERMITTED, &permitted);
  cap_free(current);

  prctl(PR_CAP_AMBIENT, PR_CAP_AMBIENT_CLEAR_ALL, 0, 0, 0);
  cap_t wanted = cap_init();  // every set empty
  if (!wanted) return false;
  if (permitted == CAP_SET) {
    const cap_value_t raw[] = {CAP_NET_RAW};
    cap_set_flag(wanted, CAP_PERMITTED, 1, raw, CAP_SET);
  }
  const bool ok = cap_set_proc(wanted) == 0;
  cap_free(wanted);
  return ok;
}

PacketPorts::~PacketPorts() {
  for (int i = 0; i < static_cast<int>(proto::kMaxAdapters); ++i) Close(i);
  FinishCloses();
}

void PacketPorts::Release(Capture& c) {
  if (c.fd < 0) return;
  munmap(c.ring, kRingBytesPerAdapter);
  close(c.fd);
  c = Capture{};
}

void PacketPorts::FinishCloses() {
  for (Capture& c : closing_) Release(c);
}

std::vector<std::string> PacketPorts::List() {
  std::vector<std::string> names;
  char errbuf[PCAP_ERRBUF_SIZE] = {};
  pcap_if_t* all = nullptr;
  if (pcap_findalldevs(&all, errbuf) != 0) return names;
  for (pcap_if_t* d = all; d; d = d->next) {
    if (!(d->flags & PCAP_IF_UP) || std::strlen(d->name) > proto::kMaxNameLength) continue;
    if (IsEthernet(d->name, nullptr)) names.emplace_back(d->name);
  }
  pcap_freealldevs(all);
  return names;
}

PacketPorts::Capture* PacketPorts::Find(int slot) {
  if (slot < 0 || slot >= static_cast<int>(proto::kMaxAdapters)) return nullptr;
  return captures_[slot].fd >= 0 ? &captures_[slot] : nullptr;
}

uint32_t PacketPorts::Open(int slot, const std::string& name, uint8_t mac[proto::kMacLength]) {
  if (slot < 0 || slot >= static_cast<int>(proto::kMaxAdapters) || captures_[slot].fd >= 0) {
    return proto::kErrFailed;
  }
  LinkFacts facts;
  if (!ReadLinkFacts(name, 0, &facts) || !IsEthernetPort(facts) ||
      !HardwareAddress(name.c_str(), mac)) {
    return proto::kErrNotEthernet;
  }
  int fd;
  int error;
  {
    RawCapabilityScope raw;
    fd = socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC, 0);  // protocol 0: nothing yet
    error = errno;
  }
  if (fd < 0) return error == EPERM || error == EACCES ? proto::kErrPermission : proto::kErrFailed;
  const wirepkt::BpfInstruction dropAll[] = {{BPF_RET | BPF_K, 0, 0, 0}};
  tpacket_req3 ring{};
  ring.tp_block_size = kRingBlockBytes;
  ring.tp_block_nr = kRingBlocks;
  ring.tp_frame_size = kRingFrameBytes;
  ring.tp_frame_nr = kRingBlocks * (kRingBlockBytes / kRingFrameBytes);
  ring.tp_retire_blk_tov = kBlockTimeoutMs;
  sockaddr_ll bound{};
  bound.sll_family = AF_PACKET;
  bound.sll_protocol = htons(ETH_P_ALL);
  bound.sll_ifindex = facts.index;
  packet_mreq promiscuous{};
  promiscuous.mr_ifindex = facts.index;
  promiscuous.mr_type = PACKET_MR_PROMISC;  // the socket's membership: needs no CAP_NET_ADMIN
  void* mapped = MAP_FAILED;
  const bool ready =
      InstallProgram(fd, dropAll, 1) && SetOption(fd, SOL_PACKET, PACKET_VERSION, TPACKET_V3) &&
      SetOption(fd, SOL_PACKET, PACKET_RX_RING, ring) &&
      (mapped = mmap(nullptr, kRingBytesPerAdapter, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0)) !=
          MAP_FAILED &&
      SetOption(fd, SOL_PACKET, PACKET_IGNORE_OUTGOING, 1) &&  // frames from the wire only
      bind(fd, reinterpret_cast<const sockaddr*>(&bound), sizeof bound) == 0 &&
      SetOption(fd, SOL_PACKET, PACKET_ADD_MEMBERSHIP, promiscuous);
  // Bound by index: the interface there is still the Ethernet port it was.
  LinkFacts after;
  if (!ready || !ReadLinkFacts(std::string(), facts.index, &after) || !IsEthernetPort(after)) {
    if (mapped != MAP_FAILED) munmap(mapped, kRingBytesPerAdapter);
    close(fd);
    return ready ? proto::kErrNotEthernet : proto::kErrFailed;
  }
  captures_[slot] = Capture{fd, static_cast<uint8_t*>(mapped), 0, false};
  return 0;
}

void PacketPorts::Close(int slot) {
  Capture* c = Find(slot);
  if (!c) return;
  // Nothing more enters its ring meanwhile (and none of it is read).
  const wirepkt::BpfInstruction dropAll[] = {{BPF_RET | BPF_K, 0, 0, 0}};
  InstallProgram(c->fd, dropAll, 1);
  Capture& parked = closing_[slot];
  Release(parked);  // a close of the slot's earlier opening, not finished yet
  parked = *c;
  *c = Capture{};
}

uint64_t PacketPorts::RingDrops(int slot) {
  Capture* c = Find(slot);
  if (!c) return 0;
  tpacket_stats_v3 stats{};
  socklen_t length = sizeof stats;
  // The kernel's counts start over at every read.
  if (getsockopt(c->fd, SOL_PACKET, PACKET_STATISTICS, &stats, &length) == 0) {
    c->ringDrops += stats.tp_drops;
  }
  return c->ringDrops;
}

int PacketPorts::Pollable(int slot) const {
  if (slot < 0 || slot >= static_cast<int>(proto::kMaxAdapters)) return -1;
  const Capture& c = captures_[slot];
  return c.fd >= 0 && !c.failed ? c.fd : -1;
}

void PacketPorts::CheckEvents(int slot, short revents) {
  Capture* c = Find(slot);
  if (!c) return;
  if (revents & (POLLHUP | POLLNVAL)) {
    c->failed = true;
  } else if (revents & POLLERR) {
    int error = 0;
    socklen_t length = sizeof error;
    if (getsockopt(c->fd, SOL_SOCKET, SO_ERROR, &error, &length) != 0 || error != 0) {
      c->failed = true;  // ENETDOWN: the interface went down or away
    }
  }
}

void PacketPorts::Dispatch(int slot, FrameSink sink, void* context, BlockGate gate) {
  // TPACKET_ALIGN(sizeof(tpacket3_hdr)), in unsigned arithmetic: where a
  // frame's link-layer address follows its header.
  constexpr size_t kLinkAddressAt =
      (sizeof(tpacket3_hdr) + TPACKET_ALIGNMENT - 1) / TPACKET_ALIGNMENT * TPACKET_ALIGNMENT;
  Capture* c = Find(slot);
  if (!c || c->failed) return;
  for (uint32_t seen = 0; seen < kRingBlocks; ++seen) {
    auto* block =
        reinterpret_cast<tpacket_block_desc*>(c->ring + size_t{c->next} * kRingBlockBytes);
    if ((__atomic_load_n(&block->hdr.bh1.block_status, __ATOMIC_ACQUIRE) & TP_STATUS_USER) == 0) {
      return;
    }
    const uint32_t count = block->hdr.bh1.num_pkts;
    const uint8_t* at =
        reinterpret_cast<const uint8_t*>(block) + block->hdr.bh1.offset_to_first_pkt;
    const bool each = gate == nullptr || gate(context, slot, count);
    for (uint32_t i = 0; each && i < count; ++i) {
      const auto* header = reinterpret_cast<const tpacket3_hdr*>(at);
      const auto* link = reinterpret_cast<const sockaddr_ll*>(at + kLinkAddressAt);
      if (link->sll_pkttype != PACKET_OUTGOING) {
        sink(context, slot, at + header->tp_mac, std::min(header->tp_snaplen, kSnapLength));
      }
      at += header->tp_next_offset;
    }
    __atomic_store_n(&block->hdr.bh1.block_status, TP_STATUS_KERNEL, __ATOMIC_RELEASE);
    c->next = (c->next + 1) % kRingBlocks;
  }
}

bool PacketPorts::Install(int slot, const wirepkt::BpfInstruction* program, uint32_t count) {
  Capture* c = Find(slot);
  return c && InstallProgram(c->fd, program, count);
}

uint64_t PacketPorts::NowMs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<uint64_t>(now.tv_sec) * 1000 + static_cast<uint64_t>(now.tv_nsec) / 1000000;
}

bool PacketPorts::Send(int slot, const uint8_t* frame, uint32_t length) {
  Capture* c = Find(slot);
  return c && send(c->fd, frame, length, 0) == static_cast<ssize_t>(length);
}

}  // namespace corva::wire
