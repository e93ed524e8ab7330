// What the kernel tells of each network interface, as the link layer's
// interface rule (link/interfaces.h) needs it: from an rtnetlink link dump
// (flags, hardware type, IFLA_LINKINFO's kinds, IFLA_MASTER, IFLA_LINK_NETNSID)
// and sysfs (a device behind it, wireless). Names are never looked at to tell
// a kind. Reading needs no capability.
#pragma once

#include <string>
#include <vector>

struct nlmsghdr;

namespace corva::wirepkt {

struct LinkFacts {
  int index = 0;
  std::string name;
  bool ethernet = false;  // hardware type ARPHRD_ETHER
  bool loopback = false;  // IFF_LOOPBACK
  bool up = false;        // IFF_UP: brought up
  bool carrier = false;   // IFF_LOWER_UP (or IFF_RUNNING): frames can pass
  std::string kind;       // IFLA_INFO_KIND: "bridge", "bond", "vlan", "veth", "vxlan", ...; "" none
  std::string portOf;     // IFLA_INFO_SLAVE_KIND: "bridge", "bond", ... when it is a port
  int master = 0;         // IFLA_MASTER: the index of its bridge or bond; 0 none
  bool peerElsewhere = false;  // IFLA_LINK_NETNSID: its peer (veth) lives in another namespace
  bool hardware = false;       // /sys/class/net/NAME/device: a device of a bus is behind it
  bool wireless = false;       // /sys/class/net/NAME/wireless or phy80211
  bool operator==(const LinkFacts&) const = default;
};

// Every interface of the network namespace, in index order; false when the
// system offers no rtnetlink (then `out` is left empty).
bool ReadLinkFacts(std::vector<LinkFacts>* out);

// Asks rtnetlink for every interface (RTM_GETLINK dump) and hands each
// message of the answer to `onLink` (a libmnl data callback). False when the
// dump could not be made or was cut short.
bool DumpLinks(int (*onLink)(const nlmsghdr* message, void* data), void* data);

}  // namespace corva::wirepkt
