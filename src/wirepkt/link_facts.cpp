#include "wirepkt/link_facts.h"

#include <libmnl/libmnl.h>
#include <linux/if.h>
#include <linux/if_arp.h>
#include <linux/if_link.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>
#include <ctime>

namespace corva::wirepkt {
namespace {

constexpr size_t kDumpBuffer = 32768;  // a dump's parts are at most a page or two each
constexpr size_t kMaxNameLength = IFNAMSIZ - 1;
constexpr const char* kSysClassNet = "/sys/class/net/";

bool Exists(const std::string& path) {
  struct stat st {};
  return lstat(path.c_str(), &st) == 0;
}

void ParseLinkInfo(const nlattr* info, LinkFacts* f) {
  const auto* a = static_cast<const nlattr*>(mnl_attr_get_payload(info));
  const char* end =
      static_cast<const char*>(mnl_attr_get_payload(info)) + mnl_attr_get_payload_len(info);
  for (; mnl_attr_ok(a, static_cast<int>(end - reinterpret_cast<const char*>(a)));
       a = mnl_attr_next(a)) {
    const auto type = mnl_attr_get_type(a);
    if ((type == IFLA_INFO_KIND || type == IFLA_INFO_SLAVE_KIND) &&
        mnl_attr_validate(a, MNL_TYPE_NUL_STRING) >= 0) {
      (type == IFLA_INFO_KIND ? f->kind : f->portOf) = mnl_attr_get_str(a);
    }
  }
}

int OnLink(const nlmsghdr* message, void* data) {
  auto* out = static_cast<std::vector<LinkFacts>*>(data);
  if (message->nlmsg_type != RTM_NEWLINK ||
      mnl_nlmsg_get_payload_len(message) < sizeof(ifinfomsg)) {
    return MNL_CB_OK;
  }
  const auto* info = static_cast<const ifinfomsg*>(mnl_nlmsg_get_payload(message));
  if (info->ifi_family != AF_UNSPEC) return MNL_CB_OK;
  LinkFacts f;
  f.index = info->ifi_index;
  f.ethernet = info->ifi_type == ARPHRD_ETHER;
  f.loopback = (info->ifi_flags & IFF_LOOPBACK) != 0;
  f.up = (info->ifi_flags & IFF_UP) != 0;
  f.carrier = (info->ifi_flags & (IFF_LOWER_UP | IFF_RUNNING)) != 0;
  const auto* a =
      static_cast<const nlattr*>(mnl_nlmsg_get_payload_offset(message, sizeof(ifinfomsg)));
  const char* end = static_cast<const char*>(mnl_nlmsg_get_payload_tail(message));
  for (; mnl_attr_ok(a, static_cast<int>(end - reinterpret_cast<const char*>(a)));
       a = mnl_attr_next(a)) {
    switch (mnl_attr_get_type(a)) {
      case IFLA_IFNAME:
        if (mnl_attr_validate(a, MNL_TYPE_NUL_STRING) >= 0) f.name = mnl_attr_get_str(a);
        break;
      case IFLA_MASTER:
        if (mnl_attr_validate(a, MNL_TYPE_U32) >= 0)
          f.master = static_cast<int>(mnl_attr_get_u32(a));
        break;
      case IFLA_LINK_NETNSID:
        f.peerElsewhere = true;
        break;
      case IFLA_LINKINFO:
        if (mnl_attr_validate(a, MNL_TYPE_NESTED) >= 0) ParseLinkInfo(a, &f);
        break;
      default:
        break;
    }
  }
  if (f.name.empty() || f.name.size() > kMaxNameLength || f.name.find('/') != std::string::npos ||
      f.name == "." || f.name == "..") {
    return MNL_CB_OK;
  }
  const std::string sys = kSysClassNet + f.name;
  f.hardware = Exists(sys + "/device");
  f.wireless = Exists(sys + "/wireless") || Exists(sys + "/phy80211");
  out->push_back(std::move(f));
  return MNL_CB_OK;
}

}  // namespace

bool DumpLinks(int (*onLink)(const nlmsghdr* message, void* data), void* data) {
  mnl_socket* s = mnl_socket_open2(NETLINK_ROUTE, SOCK_CLOEXEC);
  if (!s) return false;
  if (mnl_socket_bind(s, 0, MNL_SOCKET_AUTOPID) < 0) {
    mnl_socket_close(s);
    return false;
  }
  alignas(nlmsghdr) char buffer[kDumpBuffer];
  nlmsghdr* request = mnl_nlmsg_put_header(buffer);
  request->nlmsg_type = RTM_GETLINK;
  request->nlmsg_flags = NLM_F_REQUEST | NLM_F_DUMP;
  const auto sequence = static_cast<unsigned>(std::time(nullptr));
  request->nlmsg_seq = sequence;
  auto* info = static_cast<ifinfomsg*>(mnl_nlmsg_put_extra_header(request, sizeof(ifinfomsg)));
  info->ifi_family = AF_UNSPEC;
  const unsigned port = mnl_socket_get_portid(s);
  bool ok = mnl_socket_sendto(s, request, request->nlmsg_len) >= 0;
  while (ok) {
    const ssize_t n = mnl_socket_recvfrom(s, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      ok = false;
      break;
    }
    const int run = mnl_cb_run(buffer, static_cast<size_t>(n), sequence, port, onLink, data);
    if (run == MNL_CB_STOP) break;
    if (run == MNL_CB_ERROR) ok = false;
  }
  mnl_socket_close(s);
  return ok;
}

bool ReadLinkFacts(std::vector<LinkFacts>* out) {
  out->clear();
  const bool ok = DumpLinks(&OnLink, out);
  if (!ok) out->clear();
  std::sort(out->begin(), out->end(),
            [](const LinkFacts& a, const LinkFacts& b) { return a.index < b.index; });
  return ok;
}

}  // namespace corva::wirepkt
