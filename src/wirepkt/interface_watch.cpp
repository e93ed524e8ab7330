#include "wirepkt/interface_watch.h"

#include <libmnl/libmnl.h>
#include <linux/if.h>
#include <linux/if_arp.h>
#include <linux/rtnetlink.h>
#include <sys/socket.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <ctime>
#include <mutex>

#include "wirepkt/link_facts.h"

namespace corva::wirepkt {
namespace {

constexpr const char* kAllowListVariable = "WIREPKT_INTERFACES";
constexpr int kSocketBuffer = 1024 * 1024;  // room for a burst of announcements
constexpr size_t kMaxNameLength = IFNAMSIZ - 1;

// The interface an RTM_NEWLINK or RTM_DELLINK message describes; false for a
// message that describes none (another family, no name).
bool ParseLink(const nlmsghdr* message, int* index, InterfaceState* state) {
  if (mnl_nlmsg_get_payload_len(message) < sizeof(ifinfomsg)) return false;
  const auto* info = static_cast<const ifinfomsg*>(mnl_nlmsg_get_payload(message));
  // Bridges announce their ports with AF_BRIDGE: not the interface itself.
  if (info->ifi_family != AF_UNSPEC) return false;
  *index = info->ifi_index;
  state->ethernet = info->ifi_type == ARPHRD_ETHER && (info->ifi_flags & IFF_LOOPBACK) == 0;
  state->up = (info->ifi_flags & IFF_UP) != 0 && (info->ifi_flags & IFF_RUNNING) != 0;
  state->name.clear();
  const auto* attribute =
      static_cast<const nlattr*>(mnl_nlmsg_get_payload_offset(message, sizeof(ifinfomsg)));
  const char* end = static_cast<const char*>(mnl_nlmsg_get_payload_tail(message));
  while (mnl_attr_ok(attribute, static_cast<int>(end - reinterpret_cast<const char*>(attribute)))) {
    if (mnl_attr_get_type(attribute) == IFLA_IFNAME) {
      if (mnl_attr_validate(attribute, MNL_TYPE_NUL_STRING) < 0) return false;
      state->name = mnl_attr_get_str(attribute);
    }
    attribute = mnl_attr_next(attribute);
  }
  return !state->name.empty() && state->name.size() <= kMaxNameLength;
}

// A missing, non-Ethernet, downed or unlisted interface is equally not live, so removal and going
// down both end in the same kDown event.
bool Live(const InterfaceState* s) {
  return s && s->ethernet && s->up && InterfaceAllowed(s->name);
}

struct DumpContext {
  std::map<int, InterfaceState>* out;
};

// A message that describes no interface is skipped with MNL_CB_OK, so that the rest of the dump is
// still read.
int OnDumped(const nlmsghdr* message, void* data) {
  auto* context = static_cast<DumpContext*>(data);
  int index = 0;
  InterfaceState state;
  if (message->nlmsg_type == RTM_NEWLINK && ParseLink(message, &index, &state)) {
    (*context->out)[index] = std::move(state);
  }
  return MNL_CB_OK;
}

struct ApplyContext {
  InterfaceWatch* watch;
  std::vector<InterfaceEvent>* events;
};

}  // namespace

// Process-wide seam: the interfaces the front end named, set once at start.
namespace {
// NOLINTBEGIN(cppcoreguidelines-avoid-non-const-global-variables)
std::mutex g_namedMutex;
std::vector<std::string> g_named;
std::string g_namedSource;
// NOLINTEND(cppcoreguidelines-avoid-non-const-global-variables)
}  // namespace

void NameInterfaces(std::vector<std::string> names, std::string source) {
  std::lock_guard lock(g_namedMutex);
  g_named = std::move(names);
  g_namedSource = g_named.empty() ? std::string() : std::move(source);
}

std::string NamedSource() {
  {
    std::lock_guard lock(g_namedMutex);
    if (!g_named.empty()) return g_namedSource;
  }
  const char* allow = std::getenv(kAllowListVariable);
  return allow && *allow ? kAllowListVariable : "";
}

std::optional<std::vector<std::string>> AllowedInterfaces() {
  {
    std::lock_guard lock(g_namedMutex);
    if (!g_named.empty()) return g_named;
  }
  const char* allow = std::getenv(kAllowListVariable);
  if (!allow || !*allow) return std::nullopt;
  std::vector<std::string> names;
  const std::string list(allow);
  size_t from = 0;
  while (from <= list.size()) {
    size_t end = list.find(',', from);
    if (end == std::string::npos) end = list.size();
    std::string entry = list.substr(from, end - from);
    entry.erase(0, entry.find_first_not_of(' '));
    entry.erase(entry.find_last_not_of(' ') + 1);
    if (!entry.empty()) names.push_back(std::move(entry));
    from = end + 1;
  }
  return names;
}

bool InterfaceAllowed(const std::string& name) {
  const std::optional<std::vector<std::string>> allowed = AllowedInterfaces();
  return !allowed || std::find(allowed->begin(), allowed->end(), name) != allowed->end();
}

void CompareInterface(int index, const InterfaceState* before, const InterfaceState* after,
                      std::vector<InterfaceEvent>* events) {
  const bool was = Live(before);
  const bool is = Live(after);
  if (was && is) {
    if (before->name != after->name) {
      events->push_back({InterfaceEvent::Kind::kRenamed, after->name, before->name, index});
    }
  } else if (was) {
    events->push_back({InterfaceEvent::Kind::kDown, before->name, {}, index});
  } else if (is) {
    events->push_back({InterfaceEvent::Kind::kUp, after->name, {}, index});
  }
}

int InterfaceWatch::IndexOf(const std::string& name) const {
  for (const auto& [index, state] : known_) {
    if (state.name == name) return index;
  }
  return 0;
}

InterfaceWatch::~InterfaceWatch() {
  if (socket_) mnl_socket_close(socket_);
}

bool InterfaceWatch::Start() {
  if (socket_) return true;
  mnl_socket* s = mnl_socket_open2(NETLINK_ROUTE, SOCK_NONBLOCK | SOCK_CLOEXEC);
  if (!s) return false;
  setsockopt(mnl_socket_get_fd(s), SOL_SOCKET, SO_RCVBUF, &kSocketBuffer, sizeof kSocketBuffer);
  if (mnl_socket_bind(s, RTMGRP_LINK, MNL_SOCKET_AUTOPID) < 0) {
    mnl_socket_close(s);
    return false;
  }
  // Subscribed first, listed second: what changes in between is announced
  // as well and compares as no change when the list already has it.
  std::map<int, InterfaceState> now;
  if (!Dump(&now)) {
    mnl_socket_close(s);
    return false;
  }
  socket_ = s;
  known_ = std::move(now);
  return true;
}

bool InterfaceWatch::Dump(std::map<int, InterfaceState>* out) {
  DumpContext context{out};
  return DumpLinks(&OnDumped, &context);
}

void InterfaceWatch::Apply(const nlmsghdr* message, std::vector<InterfaceEvent>* events) {
  int index = 0;
  InterfaceState state;
  if (!ParseLink(message, &index, &state)) return;
  const auto known = known_.find(index);
  const InterfaceState* before = known == known_.end() ? nullptr : &known->second;
  if (message->nlmsg_type == RTM_DELLINK) {
    CompareInterface(index, before, nullptr, events);
    if (known != known_.end()) known_.erase(known);
  } else if (message->nlmsg_type == RTM_NEWLINK) {
    CompareInterface(index, before, &state, events);
    known_[index] = std::move(state);
  }
}

void InterfaceWatch::Resync(std::vector<InterfaceEvent>* events) {
  std::map<int, InterfaceState> now;
  if (!Dump(&now)) return;  // the next overflow or announcement tries again
  for (const auto& [index, before] : known_) {
    const auto after = now.find(index);
    CompareInterface(index, &before, after == now.end() ? nullptr : &after->second, events);
  }
  for (const auto& [index, after] : now) {
    if (known_.find(index) == known_.end()) CompareInterface(index, nullptr, &after, events);
  }
  known_ = std::move(now);
}

void InterfaceWatch::Take(std::vector<InterfaceEvent>* events) {
  if (!socket_) return;
  alignas(nlmsghdr) char buffer[static_cast<size_t>(MNL_SOCKET_BUFFER_SIZE)];
  ApplyContext context{this, events};
  for (;;) {
    const ssize_t n = mnl_socket_recvfrom(socket_, buffer, sizeof buffer);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && errno == ENOBUFS) {  // announcements were lost: list afresh
      Resync(events);
      continue;
    }
    if (n <= 0) return;  // nothing more for now (EAGAIN)
    mnl_cb_run(
        buffer, static_cast<size_t>(n), 0, 0,
        [](const nlmsghdr* message, void* data) {
          auto* c = static_cast<ApplyContext*>(data);
          c->watch->Apply(message, c->events);
          return MNL_CB_OK;
        },
        &context);
  }
}

}  // namespace corva::wirepkt
