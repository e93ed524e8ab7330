// Interfaces as the kernel announces them: an rtnetlink socket subscribed to
// link events (RTMGRP_LINK), read without blocking. Listening needs no
// capability, so the front ends watch for themselves and the helper stays as
// small as it is.
//
// The watch keeps what it last knew of every interface (by kernel index) and
// turns each announcement into what the link layer acts on: an Ethernet
// interface the allow-list (WIREPKT_INTERFACES) admits came up, went down or
// away, or was renamed. A rename keeps the index, so the adapter is the same.
// When the socket overflowed (a burst of announcements larger than its
// buffer), the interfaces are listed afresh and compared with what was known,
// so nothing is lost.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

struct mnl_socket;
struct nlmsghdr;

namespace corva::wirepkt {

struct InterfaceEvent {
  enum class Kind { kUp, kDown, kRenamed };
  Kind kind = Kind::kUp;
  std::string name;  // the interface's name (after a rename: the new one)
  // kRenamed: the name it had; kUp: the name it had when it was last up, when
  // it was renamed meanwhile (many drivers rename only a link that is down).
  std::string oldName;
  bool operator==(const InterfaceEvent&) const = default;
};

// True when WIREPKT_INTERFACES is unset or empty, or lists `name`.
bool InterfaceAllowed(const std::string& name);

// What an announcement said of one interface.
struct InterfaceState {
  std::string name;
  bool ethernet = false;  // ARPHRD_ETHER and not loopback
  bool up = false;        // IFF_UP
  std::string liveName;   // the name it had when it was last up and admitted; kept by the watch
};

// The comparison at the heart of the watch, apart from the socket so that it
// can be tested with made-up announcements: `before` and `after` the state of
// one interface (nullptr: not there); appends what the link layer acts on.
void CompareInterface(const InterfaceState* before, const InterfaceState* after,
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

 private:
  // Lists every interface (an RTM_GETLINK dump) into `out`.
  bool Dump(std::map<int, InterfaceState>* out);
  void Apply(const nlmsghdr* message, std::vector<InterfaceEvent>* events);
  void Resync(std::vector<InterfaceEvent>* events);

  mnl_socket* socket_ = nullptr;
  std::map<int, InterfaceState> known_;
};

}  // namespace corva::wirepkt
