#include "wire/link_kind.h"

#include <libmnl/libmnl.h>
#include <linux/if.h>
#include <linux/if_arp.h>
#include <linux/if_link.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>

#include <cerrno>
#include <cstring>
#include <ctime>

namespace corva::wire {
namespace {

// Kinds whose frames leave inside a tunnel: UDP (vxlan, geneve), GRE and
// ERSPAN (gretap, ip6gretap, erspan, ip6erspan), L2TP (l2tpeth), and the
// others the kernel offers with an Ethernet face.
constexpr const char* kTunnelKinds[] = {
    "vxlan",   "geneve", "gretap", "ip6gretap", "erspan", "ip6erspan", "l2tpeth",
    "bareudp", "gtp",    "ipip",   "sit",       "ip6tnl", "gre",       "ip6gre",
    "vti",     "vti6",   "xfrm",   "wireguard", "amt",    "pfcp",      "ovpn",
};

struct Parsed {
  LinkFacts* facts;
  bool found = false;
};

int OnLinkInfo(const nlattr* attribute, void* data) {
  auto* kind = static_cast<std::string*>(data);
  if (mnl_attr_get_type(attribute) == IFLA_INFO_KIND &&
      mnl_attr_validate(attribute, MNL_TYPE_NUL_STRING) >= 0) {
    *kind = mnl_attr_get_str(attribute);
  }
  return MNL_CB_OK;
}

int OnLinkAttribute(const nlattr* attribute, void* data) {
  auto* facts = static_cast<LinkFacts*>(data);
  if (mnl_attr_get_type(attribute) == IFLA_LINKINFO &&
      mnl_attr_validate(attribute, MNL_TYPE_NESTED) >= 0) {
    mnl_attr_parse_nested(attribute, &OnLinkInfo, &facts->kind);
  }
  return MNL_CB_OK;
}

int OnLink(const nlmsghdr* message, void* data) {
  auto* parsed = static_cast<Parsed*>(data);
  if (message->nlmsg_type != RTM_NEWLINK ||
      mnl_nlmsg_get_payload_len(message) < sizeof(ifinfomsg)) {
    return MNL_CB_OK;
  }
  const auto* info = static_cast<const ifinfomsg*>(mnl_nlmsg_get_payload(message));
  parsed->facts->index = info->ifi_index;
  parsed->facts->type = info->ifi_type;
  parsed->facts->flags = info->ifi_flags;
  parsed->facts->kind.clear();
  if (mnl_attr_parse(message, sizeof(ifinfomsg), &OnLinkAttribute, parsed->facts) < 0) {
    return MNL_CB_ERROR;
  }
  parsed->found = true;
  return MNL_CB_OK;
}

}  // namespace

bool ReadLinkFacts(const std::string& name, int index, LinkFacts* facts) {
  if (index <= 0 && (name.empty() || name.size() >= IFNAMSIZ)) return false;
  mnl_socket* s = mnl_socket_open2(NETLINK_ROUTE, SOCK_CLOEXEC);
  if (!s) return false;
  if (mnl_socket_bind(s, 0, MNL_SOCKET_AUTOPID) < 0) {
    mnl_socket_close(s);
    return false;
  }
  alignas(nlmsghdr) char buffer[static_cast<size_t>(MNL_SOCKET_BUFFER_SIZE)];
  nlmsghdr* request = mnl_nlmsg_put_header(buffer);
  request->nlmsg_type = RTM_GETLINK;
  request->nlmsg_flags = NLM_F_REQUEST;
  const auto sequence = static_cast<unsigned>(std::time(nullptr));
  request->nlmsg_seq = sequence;
  auto* info = static_cast<ifinfomsg*>(mnl_nlmsg_put_extra_header(request, sizeof(ifinfomsg)));
  info->ifi_family = AF_UNSPEC;
  info->ifi_index = index > 0 ? index : 0;
  if (index <= 0) mnl_attr_put_strz(request, IFLA_IFNAME, name.c_str());
  const unsigned port = mnl_socket_get_portid(s);
  Parsed parsed{facts};
  bool ok = mnl_socket_sendto(s, request, request->nlmsg_len) >= 0;
  while (ok) {
    const ssize_t n = mnl_socket_recvfrom(s, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = false;
      break;
    }
    const int run = mnl_cb_run(buffer, static_cast<size_t>(n), sequence, port, &OnLink, &parsed);
    if (run == MNL_CB_ERROR) ok = false;  // no such interface among them
    if (run != MNL_CB_OK || parsed.found) break;
  }
  mnl_socket_close(s);
  return ok && parsed.found;
}

bool IsTunnelKind(const std::string& kind) {
  for (const char* tunnel : kTunnelKinds) {
    if (kind == tunnel) return true;
  }
  return false;
}

bool IsEthernetPort(const LinkFacts& facts) {
  return facts.type == ARPHRD_ETHER && (facts.flags & IFF_LOOPBACK) == 0 &&
         !IsTunnelKind(facts.kind);
}

}  // namespace corva::wire
