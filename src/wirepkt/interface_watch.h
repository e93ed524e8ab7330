// Interfaces as the kernel announces them: an rtnetlink socket subscribed to
// link events (RTMGRP_LINK), read without blocking. Listening needs no
// capability, so the front ends watch for themselves and the helper stays as
// small as it is.
//
// The watch keeps what it last knew of every interface (by kernel index) and
// turns each announcement into what the link layer acts on: an Ethernet
// interface the allow-list (WIREPKT_INTERFACES) admits came up (up with a
// carrier), went down (or lost its carrier) or away, or was renamed. A rename keeps the index, so
// the adapter is the same. When the socket overflowed (a burst of announcements larger than its
// buffer), the interfaces are listed afresh and compared with what was known,
// so nothing is lost.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

struct mnl_socket;
struct nlmsghdr;

namespace corva::wirepkt {

struct InterfaceEvent {
  enum class Kind { kUp, kDown, kRenamed };
  Kind kind = Kind::kUp;
  std::string name;     // the interface's name (after a rename: the new one)
  std::string oldName;  // kRenamed: the name it had
  int index = 0;        // the kernel's interface index: kept by a rename
  bool operator==(const InterfaceEvent&) const = default;
};

// The interfaces the user named, in their order: those given to
// NameInterfaces, else the names WIREPKT_INTERFACES lists (comma-separated,
// spaces around a name ignored); nothing when none were named: then the
// interface rule (link/interfaces.h) decides.
std::optional<std::vector<std::string>> AllowedInterfaces();
// A front end names the interfaces from its command line (-i) or its
// settings file; `source` says where they came from ("-i",
// "corvalink.conf"), for messages. An empty list names none.
void NameInterfaces(std::vector<std::string> names, std::string source);
// Where the named interfaces came from: NameInterfaces' source, else
// "WIREPKT_INTERFACES"; "" when none were named.
std::string NamedSource();
// True when WIREPKT_INTERFACES is unset or empty, or lists `name`.
bool InterfaceAllowed(const std::string& name);

// What an announcement said of one interface.
struct InterfaceState {
  std::string name;
  bool ethernet = false;  // ARPHRD_ETHER and not loopback
  // Up and with a carrier (IFF_UP and IFF_RUNNING): frames can pass. An
  // interface whose cable (or powerline adapter) is pulled loses its carrier
  // while it stays up.
  bool up = false;
};

// The comparison at the heart of the watch, apart from the socket so that it
// can be tested with made-up announcements: `before` and `after` the state of
// interface `index` (nullptr: not there); appends what the link layer acts on.
void CompareInterface(int index, const InterfaceState* before, const InterfaceState* after,
                      std::vector<InterfaceEvent>* events);

class InterfaceWatch {
 public:
  InterfaceWatch() = default;
  ~InterfaceWatch();
  InterfaceWatch(const InterfaceWatch&) = delete;
  InterfaceWatch& operator=(const InterfaceWatch&) = delete;

  // Subscribes and learns the interfaces there are now (without events).
  // False when the system offers no rtnetlink socket: then nothing is told.
  bool Start();
  bool Started() const { return socket_ != nullptr; }
  // Appends what was announced since the last call; never blocks.
  void Take(std::vector<InterfaceEvent>* events);
  // The index of the interface called `name` as last announced; 0 when none.
  int IndexOf(const std::string& name) const;

 private:
  // Lists every interface (an RTM_GETLINK dump) into `out`.
  bool Dump(std::map<int, InterfaceState>* out);
  void Apply(const nlmsghdr* message, std::vector<InterfaceEvent>* events);
  void Resync(std::vector<InterfaceEvent>* events);

  mnl_socket* socket_ = nullptr;
  std::map<int, InterfaceState> known_;
};

}  // namespace corva::wirepkt
