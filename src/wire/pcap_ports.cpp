#include "wire/pcap_ports.h"

#include <linux/filter.h>
#include <linux/if_packet.h>
#include <net/if.h>
#include <net/if_arp.h>
#include <sys/capability.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <ctime>

#include "wire/link_kind.h"

namespace corva::wire {
namespace {

// InstallProgram casts one instruction type to the other, which needs equal sizes.
static_assert(sizeof(bpf_insn) == sizeof(wirepkt::BpfInstruction));

constexpr int kSnapLength = static_cast<int>(proto::kMaxSendLength);
// The packet ring of a capture. libpcap builds it of blocks of a fixed 256 KiB
// (room for one frame of its largest snapshot), whatever the snapshot length;
// two of them are the least that lets the kernel fill one while the helper
// reads the other. Management frames are small and few: a block holds more
// than a kFrames message carries.
constexpr int kRingBlockBytes = 256 * 1024;
constexpr int kRingBytes = 2 * kRingBlockBytes;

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

// The interface a capture's packet socket is bound to is an Ethernet port:
// checked by its index, so a rename between the check by name and the open
// changes nothing.
bool BoundToEthernetPort(pcap_t* pcap) {
  sockaddr_ll bound{};
  socklen_t length = sizeof bound;
  if (getsockname(pcap_fileno(pcap), reinterpret_cast<sockaddr*>(&bound), &length) != 0 ||
      bound.sll_family != AF_PACKET || bound.sll_ifindex <= 0) {
    return false;
  }
  LinkFacts facts;
  return ReadLinkFacts(std::string(), bound.sll_ifindex, &facts) && IsEthernetPort(facts);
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
    // Without the permitted capability nothing changes here, and it is pcap_activate that reports
    // the refusal.
    cap_get_flag(caps, CAP_NET_RAW, CAP_PERMITTED, &permitted);
    if (permitted == CAP_SET) {
      const cap_value_t raw[] = {CAP_NET_RAW};
      cap_set_flag(caps, CAP_EFFECTIVE, 1, raw, value);
      cap_set_proc(caps);
    }
    cap_free(caps);
  }
};

// Attaches a program to the capture's socket as a socket filter, and only so:
// never through pcap_setfilter, which, when the kernel refuses a program,
// removes the kernel's filter and filters in user space instead (every frame
// then enters the ring; a program the kernel refused may abort the helper
// there). Refused, the socket keeps the program it had. The kernel's copy is
// read back: accepted means the kernel holds a program of that length.
bool InstallProgram(pcap_t* pcap, const wirepkt::BpfInstruction* program, uint32_t count) {
  static_assert(sizeof(sock_filter) == sizeof(wirepkt::BpfInstruction));
  if (count == 0 || count > BPF_MAXINSNS) return false;
  sock_fprog p{};
  p.len = static_cast<unsigned short>(count);
  p.filter = const_cast<sock_filter*>(reinterpret_cast<const sock_filter*>(program));
  const int fd = pcap_fileno(pcap);
  if (setsockopt(fd, SOL_SOCKET, SO_ATTACH_FILTER, &p, sizeof p) != 0) return false;
  socklen_t held = 0;  // with no room given, the kernel tells the length of its copy
  return getsockopt(fd, SOL_SOCKET, SO_GET_FILTER, nullptr, &held) == 0 && held == count;
}

void Discard(u_char* /*user*/, const pcap_pkthdr* /*header*/, const u_char* /*bytes*/) {}

}  // namespace

// Also succeeds when CAP_NET_RAW was not permitted at all: the process then ends up with no
// capabilities.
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

PcapPorts::~PcapPorts() {
  for (int i = 0; i < static_cast<int>(proto::kMaxAdapters); ++i) Close(i);
}

std::vector<std::string> PcapPorts::List() {
  std::vector<std::string> names;
  char errbuf[PCAP_ERRBUF_SIZE] = {};
  pcap_if_t* all = nullptr;
  if (pcap_findalldevs(&all, errbuf) != 0) return names;
  for (pcap_if_t* d = all; d; d = d->next) {
    // A name that is too long is left out whole, since a shortened one would name another
    // interface or none.
    if (!(d->flags & PCAP_IF_UP) || std::strlen(d->name) > proto::kMaxNameLength) continue;
    if (IsEthernet(d->name, nullptr)) names.emplace_back(d->name);
  }
  pcap_freealldevs(all);
  return names;
}

uint32_t PcapPorts::Open(int slot, const std::string& name, uint8_t mac[proto::kMacLength]) {
  if (slot < 0 || slot >= static_cast<int>(proto::kMaxAdapters) || captures_[slot]) {
    return proto::kErrFailed;
  }
  if (!IsEthernet(name.c_str(), mac)) return proto::kErrNotEthernet;

  char errbuf[PCAP_ERRBUF_SIZE] = {};
  pcap_t* pcap = pcap_create(name.c_str(), errbuf);
  if (!pcap) return proto::kErrFailed;
  pcap_set_snaplen(pcap, kSnapLength);
  pcap_set_promisc(pcap, 1);  // packet-socket membership: needs no CAP_NET_ADMIN
  pcap_set_timeout(pcap, kBlockTimeoutMs);
  pcap_set_immediate_mode(pcap, 0);
  pcap_set_buffer_size(pcap, kRingBytes);
  int activated;
  {
    RawCapabilityScope raw;
    errno = 0;
    activated = pcap_activate(pcap);
  }
  if (activated < 0) {
    const bool denied = activated == PCAP_ERROR_PERM_DENIED ||
                        activated == PCAP_ERROR_PROMISC_PERM_DENIED ||
                        (activated == PCAP_ERROR && errno == EPERM);
    pcap_close(pcap);
    return denied ? proto::kErrPermission : proto::kErrFailed;
  }
  const wirepkt::BpfInstruction dropAll[] = {{BPF_RET | BPF_K, 0, 0, 0}};
  if (pcap_datalink(pcap) != DLT_EN10MB || pcap_setdirection(pcap, PCAP_D_IN) != 0 ||
      pcap_setnonblock(pcap, 1, errbuf) != 0 || pcap_get_selectable_fd(pcap) < 0 ||
      !BoundToEthernetPort(pcap) || !InstallProgram(pcap, dropAll, 1)) {
    pcap_close(pcap);
    return proto::kErrNotEthernet;
  }
  // What came in before the drop-all program, while the socket had none.
  while (pcap_dispatch(pcap, -1, &Discard, nullptr) > 0) {
  }
  captures_[slot] = pcap;
  failed_[slot] = false;
  return 0;
}

// Does nothing for an empty or invalid slot, so the destructor can call it on every slot.
void PcapPorts::Close(int slot) {
  if (pcap_t* pcap = Capture(slot)) {
    pcap_close(pcap);
    captures_[slot] = nullptr;
  }
}

// The range check the other slot methods rely on: a bad slot looks like an empty one to them.
pcap_t* PcapPorts::Capture(int slot) const {
  if (slot < 0 || slot >= static_cast<int>(proto::kMaxAdapters)) return nullptr;
  return captures_[slot];
}

// A failed capture is left out of polling, where its descriptor could report an error again on
// every round. Its slot stays taken until Close.
pcap_t* PcapPorts::Pollable(int slot) const {
  pcap_t* pcap = Capture(slot);
  return pcap && !failed_[slot] ? pcap : nullptr;
}

void PcapPorts::MarkFailed(int slot) {
  if (Capture(slot)) failed_[slot] = true;
}

bool PcapPorts::Install(int slot, const wirepkt::BpfInstruction* program, uint32_t count) {
  pcap_t* pcap = Capture(slot);
  return pcap && InstallProgram(pcap, program, count);
}

uint64_t PcapPorts::NowMs() {
  timespec now{};
  clock_gettime(CLOCK_MONOTONIC, &now);
  return static_cast<uint64_t>(now.tv_sec) * 1000 + static_cast<uint64_t>(now.tv_nsec) / 1000000;
}

bool PcapPorts::Send(int slot, const uint8_t* frame, uint32_t length) {
  pcap_t* pcap = Capture(slot);
  // A partly sent frame counts as a failure, just as an error does.
  return pcap && pcap_inject(pcap, frame, length) == static_cast<int>(length);
}

}  // namespace corva::wire
