// What rtnetlink says of one interface: whether the helper may open it.
//
// The helper opens Ethernet ports only: hardware type Ethernet, not loopback,
// and not one of the link kinds that carry Ethernet frames elsewhere (VXLAN,
// Geneve, GRE and ERSPAN taps, L2TP pseudowires, ...), which present
// themselves as Ethernet too: a frame sent on them leaves the machine inside
// a tunnel, to wherever the tunnel goes.
#pragma once

#include <cstdint>
#include <string>

namespace corva::wire {

struct LinkFacts {
  int index = 0;
  uint16_t type = 0;   // ARPHRD_*
  uint32_t flags = 0;  // IFF_*
  std::string kind;    // IFLA_INFO_KIND; empty for a plain device
};

// The facts of the interface with `name` (when index is 0) or `index`; false
// when there is no such interface or rtnetlink cannot be asked.
bool ReadLinkFacts(const std::string& name, int index, LinkFacts* facts);

// True for a link kind that tunnels Ethernet frames.
bool IsTunnelKind(const std::string& kind);

// True when the helper may open an interface with these facts.
bool IsEthernetPort(const LinkFacts& facts);

}  // namespace corva::wire
