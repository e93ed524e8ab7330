/*
 * Finds Ethernet interfaces and holds one pcap capture per adapter slot. KeepOnlyRawCapability
 * leaves CAP_NET_RAW permitted but not effective, and Open raises it just around activation. A new
 * capture drops every frame until Install gives it a filter. Close frees the slot, whereas
 * MarkFailed only hides it from Pollable.
 */
#include "wire/pcap_ports.h"

#include <net/if.h>
#include <net/if_arp.h>
#include <sys/capability.h>
#include <sys/ioctl.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace corva::wire {
namespace {

// InstallProgram casts one instruction type to the other, which needs equal sizes.
static_assert(sizeof(bpf_insn) == sizeof(wirepkt::BpfInstruction));

constexpr int kSnapLength = static_cast<int>(proto::kMaxSendLength);
constexpr int kRingBytes = 4 * 1024 * 1024;

// The interface's flags and hardware address; false unless it exists.
bool InterfaceFacts(const char* name, short* flags, uint8_t* mac, bool* ethernet) {
  const int fd = socket(AF_INET, SOCK_DGRAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return false;
  ifreq ifr{};
  // The structure starts zeroed and the copy leaves out the last byte, so the name stays
  // terminated.
  std::strncpy(ifr.ifr_name, name, IFNAMSIZ - 1);
  bool ok = ioctl(fd, SIOCGIFFLAGS, &ifr) == 0;
  // Copied before the next ioctl, because the flags and the hardware address share a union in
  // ifreq.
  if (ok) *flags = ifr.ifr_flags;
  ok = ok && ioctl(fd, SIOCGIFHWADDR, &ifr) == 0;
  close(fd);
  if (!ok) return false;
  *ethernet = ifr.ifr_hwaddr.sa_family == ARPHRD_ETHER;
  if (mac) std::memcpy(mac, ifr.ifr_hwaddr.sa_data, proto::kMacLength);
  return true;
}

bool IsEthernet(const char* name, uint8_t* mac) {
  short flags = 0;
  bool ethernet = false;
  return InterfaceFacts(name, &flags, mac, &ethernet) && ethernet && !(flags & IFF_LOOPBACK);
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

bool InstallProgram(pcap_t* pcap, const wirepkt::BpfInstruction* program, uint32_t count) {
  bpf_program p{};
  p.bf_len = count;
  // pcap_setfilter copies the program.
  p.bf_insns = const_cast<bpf_insn*>(reinterpret_cast<const bpf_insn*>(program));
  return pcap_setfilter(pcap, &p) == 0;
}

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

// The slot must be in range and empty. The mac buffer may be written even when a later step fails,
// so it counts only with a return of 0.
uint32_t PcapPorts::Open(int slot, const std::string& name, uint8_t mac[proto::kMacLength]) {
  if (slot < 0 || slot >= static_cast<int>(proto::kMaxAdapters) || captures_[slot]) {
    return proto::kErrFailed;
  }
  if (!IsEthernet(name.c_str(), mac)) return proto::kErrNotEthernet;

  char errbuf[PCAP_ERRBUF_SIZE] = {};
  pcap_t* pcap = pcap_create(name.c_str(), errbuf);
  if (!pcap) return proto::kErrFailed;
  // These settings take effect only if made before pcap_activate.
  pcap_set_snaplen(pcap, kSnapLength);
  pcap_set_promisc(pcap, 1);  // packet-socket membership: needs no CAP_NET_ADMIN
  pcap_set_timeout(pcap, kBlockTimeoutMs);
  pcap_set_immediate_mode(pcap, 0);
  pcap_set_buffer_size(pcap, kRingBytes);
  int activated;
  {
    RawCapabilityScope raw;
    // Cleared so that an EPERM left by an earlier call is not taken for a refusal here.
    errno = 0;
    activated = pcap_activate(pcap);
  }
  // Positive values are pcap warnings, and the capture is usable with them.
  if (activated < 0) {
    const bool denied = activated == PCAP_ERROR_PERM_DENIED ||
                        activated == PCAP_ERROR_PROMISC_PERM_DENIED ||
                        (activated == PCAP_ERROR && errno == EPERM);
    pcap_close(pcap);
    return denied ? proto::kErrPermission : proto::kErrFailed;
  }
  // A single instruction that returns 0 accepts no bytes, so no frame passes before the caller's
  // own filter is in.
  const wirepkt::BpfInstruction dropAll[] = {{BPF_RET | BPF_K, 0, 0, 0}};
  // Only incoming frames are captured, so frames sent from this machine do not come back.
  // Non-blocking mode keeps pcap_dispatch from waiting inside the poll loop.
  if (pcap_datalink(pcap) != DLT_EN10MB || pcap_setdirection(pcap, PCAP_D_IN) != 0 ||
      pcap_setnonblock(pcap, 1, errbuf) != 0 || pcap_get_selectable_fd(pcap) < 0 ||
      !InstallProgram(pcap, dropAll, 1)) {
    pcap_close(pcap);
    return proto::kErrNotEthernet;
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

bool PcapPorts::Send(int slot, const uint8_t* frame, uint32_t length) {
  pcap_t* pcap = Capture(slot);
  // A partly sent frame counts as a failure, just as an error does.
  return pcap && pcap_inject(pcap, frame, length) == static_cast<int>(length);
}

}  // namespace corva::wire
