// Adapter access: the utility's only way onto the wire.
//
// Opens every adapter the packet library offers, learns each adapter's MAC
// address, lets only EtherType 0x887B through, keeps 512 reads posted per
// adapter, sends single frames through two alternating send slots, and learns
// the local powerline device behind each adapter from the frames it receives.
// Everything here runs on the user-interface thread and takes no lock; the
// library completes reads and sends in the background.
//
// Adapters may come and go while the program runs: the link layer follows the
// system's announcements (FollowInterfaces, once per monitor tick). An
// interface that comes up is opened into the slot it had before (same kernel
// index, which a rename keeps, else same name) or the next free one, and probed for a local device
// with the start-up's frames, one try per call when due, so nothing waits. One that goes down or
// away is closed and its device marked gone; its slot keeps the name and the
// device's address for its return. A rename keeps the adapter.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "link/interfaces.h"
#include "platform/event.h"
#include "wirepkt/wirepkt.h"

namespace corva::link {

inline constexpr int kMaxAdapters = 16;
inline constexpr int kRingSlots = 512;
inline constexpr int kNameLength = 256;  // names longer than this are cut, never overrun
inline constexpr uint32_t kSendWaitMs = 5000;
// Frames a burst of sends holds (Link::BeginBurst), and their bytes.
inline constexpr int kBurstFrames = static_cast<int>(wirepkt::kMaxBurstFrames);
inline constexpr size_t kBurstBytes = size_t{16} * 1024;
// The packet filter of an adapter being closed.
inline constexpr uint32_t kFilterDeliverNothing = 0;
// Whole statistics replies in a row with a kind the program cannot use after
// which the local device is no longer used.
inline constexpr int kKindChangeReplies = 2;

struct AdapterSlot {
  wirepkt::Handle handle;
  uint8_t adapterMac[6];   // the adapter's own address
  uint8_t missCount;       // failed discovery passes, modulo 256
  char name[kNameLength];  // the name it was opened under
  int32_t deviceFound;     // a local powerline device has answered here
  int32_t deviceKind;      // low 7 bits of a statistics reply's kindByte
  int32_t paramSeen;       // a parameter reply of the stored copy has arrived
  uint8_t deviceMac[6];    // the local device's address; all zero = not known
  uint8_t paramBlock[50];  // block of the last stored-copy parameter reply
};

struct ReadSlot {
  uint32_t count;
  wirepkt::Overlapped overlapped;
  wirepkt::ReadRecord record;
};

struct SendSlot {
  uint16_t length;
  uint32_t count;
  wirepkt::Overlapped overlapped;
  uint8_t frame[1514];
};

// The filter: EtherType 0x887B frames pass, everything else is dropped.
extern const wirepkt::BpfInstruction EtherTypeFilter[4];

// Told before every probe try, so a front end can show which adapter is being
// probed. Called on the thread that runs the start-up (the caller's); must not
// re-enter the link layer.
using ProbeProgress = void (*)(void* context, int adapter, const char* name, int attempt,
                               int tries);

// What one FollowInterfaces call changed, one bit per adapter (1u << index).
struct AdapterTurns {
  uint32_t came = 0;     // a compatible local device answered on a newly opened adapter
  uint32_t gone = 0;     // the adapter's interface went down or away with its device
  uint32_t renamed = 0;  // the adapter's interface was renamed
  // The adapter's local device answered with a kind the program cannot use;
  // it is no longer used (also counted in `gone`).
  uint32_t incompatible = 0;
  bool Any() const { return (came | gone | renamed | incompatible) != 0; }
};

// The adapters, their rings and send slots: everything the link layer keeps.
// An adapter's ring (about 0.8 MB) is made when the adapter is first opened
// and kept until CloseAdapters, so a link costs what its open adapters need.
// Every other member starts at zero.
struct Link {
  Link();
  ~Link();
  Link(const Link&) = delete;
  Link& operator=(const Link&) = delete;

  AdapterSlot Adapters[kMaxAdapters]{};
  int AdapterCount = 0;
  int LocalAnswerSeen = 0;   // raised by ClassifyFrame for a local answer
  int LinkOpen = 0;          // a start-up succeeded and its adapters are open
  int SendIndex = 0;         // the send slot the next send uses
  uint64_t SendsFailed = 0;  // sends that failed since the start
  // The adapter the frame that ReceiveFrame took last came in on; -1 before any.
  int ReceivedAdapter = -1;

  int OpenAdapters();
  // Closes every open adapter; afterwards the link is not open (LinkOpen 0).
  int CloseAdapters();
  int SendFrame(int adapter, const uint8_t* frame, uint16_t length);
  // From BeginBurst to EndBurst, SendFrame gathers its frames (answering 1)
  // and they go out together, in order, in one request to the library: when
  // the burst is full, the adapter changes, or at EndBurst, which answers the
  // number of frames of the burst that could not be sent (also counted in
  // SendsFailed). Bursts do not nest.
  void BeginBurst();
  int EndBurst();
  // Takes the next frame of any adapter; ReceivedAdapter tells which. Frames
  // that answer nothing of ours are taken but not copied (see StrayFrames).
  int ReceiveFrame(uint8_t* buffer);  // buffer of at least 1500 bytes
  // True when `frame` (as ReceiveFrame copied it) came in on `adapter` from
  // that adapter's local device.
  bool FromLocalDevice(int adapter, const uint8_t* frame) const;
  // Frames of the adapter that ReceiveFrame took and dropped: statistics,
  // parameter replies and notices from any address but its local device's, and
  // statistics replies before a statistics request of the monitor was sent
  // since the last probe (late copies of the probe's answer).
  uint64_t StrayFrames(int adapter) const { return stray_[adapter]; }
  // When the last station query went out on the adapter (platform::TickMs);
  // 0: none since it was opened.
  uint64_t LastQueryMs(int adapter) const { return lastQueryMs_[adapter]; }
  wirepkt::ReadRecord* ClassifyFrame(int adapter);
  void RepostRead(wirepkt::ReadRecord* record);

  // The simple management requests (link/requests.h).
  int SendStationQuery(int adapter, const uint8_t* source, const uint8_t* destination);
  int SendStatisticsRequest(int adapter, const uint8_t* source, const uint8_t* destination);
  int SendParameterRequest(int adapter, const uint8_t* source, const uint8_t* destination,
                           int selector);
  int SendModeFrame(int adapter, const uint8_t* source, const uint8_t* destination, int mode1,
                    int mode2, int mode3);

  // Local device discovery (link/startup.h).
  int StartUp();
  int DiscoverDevices();
  int ProbeLocalDevices();
  int SendProbe(int adapter);
  // The probe with `source` as its sender.
  int SendProbeFrom(int adapter, const uint8_t* source);
  int CheckPresence(int adapter);
  // The presence check of several adapters (one bit each) at the same time.
  void CheckPresenceAll(uint32_t adapters);
  int WaitLocalAnswer(int adapter, uint32_t timeoutMs);
  // Blocks until a read of one of `adapters` (one bit each) has completed
  // that was not taken yet, or until `deadline` on the platform clock. True
  // when a frame is waiting. Nothing spins: the wait sleeps on the rings'
  // events.
  bool AwaitFrames(uint64_t deadline, uint32_t adapters = ~0u);
  // The interfaces the last OpenAdapters looked at, and why it opened which.
  const InterfaceChoice& Interfaces() const { return choice_; }
  // The lowest adapter whose local device was found, else 0.
  int FirstAdapterWithDevice() const;
  void SetProbeProgress(ProbeProgress callback, void* context);

  // --- Adapters that come and go ---
  // Listens to the system's announcements of interfaces from now on (StartUp
  // calls it before it lists the adapters); FollowInterfaces acts on them
  // until StopFollowing.
  void WatchInterfaces();
  void StopFollowing() { follow_ = false; }
  // Acts on the announcements since the last call and moves the probes of
  // newly opened adapters on. Never waits.
  AdapterTurns FollowInterfaces();
  // The adapter's interface is open (opened, and not gone since).
  bool IsPresent(int adapter) const;
  // Opens interface `name` (the system's index `index`, 0 when not known) at
  // run time and starts probing it: into the slot the same interface had (same
  // index, else same name), else the next free one. Its slot, or -1 when it is
  // open already, no slot is free or it cannot be opened. *renamed (may be
  // null) tells whether the slot had another name.
  int OpenInterface(const char* name, int index = 0, bool* renamed = nullptr);
  // The interface rule would open interface `name` now (link/interfaces.h).
  bool Admits(const std::string& name) const;
  // Closes one adapter whose interface went down or away.
  void DropAdapter(int adapter);

  // Used inside adapter access; visible for tests.
  int QueryAdapterAddress(int adapter);
  int SetPacketFilter(int adapter, uint32_t filter);
  int InstallFrameFilter(int adapter);
  int CreateReadEvents(int adapter);
  int CreateSendEvents();
  void PostReads(int adapter);
  void CancelReads(int adapter);
  wirepkt::ReadRecord* PollRing(int adapter);

  // Test access to storage (the adapter was opened).
  ReadSlot& RingSlot(int adapter, int slot) { return rings_[adapter]->Read(slot); }
  // Bytes of ring storage held now.
  size_t RingBytes() const;
  SendSlot& SendSlotAt(int index) { return sendSlots[index]; }

 private:
  void CloseRingEvents(int adapter);
  // Its address, read events, filters and posted reads: an adapter just opened.
  void PrepareAdapter(int adapter);
  // Filter off, reads cancelled, handle closed, read events gone.
  void ReleaseAdapter(int adapter);
  void SetName(int adapter, const char* name);
  // Takes the adapter's waiting frames, dropping them, until a local answer
  // is among them; true when one was.
  bool DrainLocalAnswer(int adapter);
  // Runs `tries` tries on every adapter of `adapters` at the same time: each
  // try is `send`, then a wait of baseMs + stepMs·n for a local answer; an
  // adapter stops at its first answer. The bits of those that answered.
  uint32_t TryAll(uint32_t adapters, int tries, uint32_t baseMs, uint32_t stepMs,
                  const std::function<void(int adapter, int attempt)>& send);
  // Clears deviceFound on all but one adapter behind which the same local
  // device was seen (see startup.cpp).
  void ListEachDeviceOnce();
  // Drops the answers to the start-up's tries that are still waiting.
  void DropLateAnswers();
  void StartProbe(int adapter);
  void Report(int adapter, int attempt, int tries);
  bool EnsureEvents();
  void MoveProbe(int adapter, AdapterTurns* turns);
  // True for a statistics reply that answers a run-time probe of the adapter.
  bool AnswersProbe(int adapter, const uint8_t* f);
  // A probe pass begins on the adapter: the first statistics reply addressed
  // to the probe's sender teaches the local device; no other frame does.
  void BeginLearning(int adapter);
  // A frame ReceiveFrame takes but does not hand on.
  bool IsStray(int adapter, const uint8_t* f) const;

  // The probe of an adapter opened at run time: tries sent and when the next
  // is due (platform::TickMs). Statistics replies on the adapter while it is
  // active, and until `answersUntil` (the end of the last try's wait, read at
  // the monitor's pace; 0: none), answer the probe: like the start-up's, they
  // are not handed on, so they end no scan. A device may answer more than one
  // try.
  struct RunProbe {
    bool active = false;
    int tries = 0;
    uint64_t due = 0;
    uint64_t answersUntil = 0;
  };

  // A ring in parts of kRingPartSlots slots (about 100 KB each): blocks of
  // that size are what allocators keep and hand out again, where a block of
  // the whole ring would be mapped and unmapped with every link.
  static constexpr int kRingPartSlots = 64;
  static_assert(kRingSlots % kRingPartSlots == 0);
  struct RingPart {
    ReadSlot reads[kRingPartSlots]{};
    platform::Event events[kRingPartSlots];
  };
  struct Ring {
    Ring();
    std::unique_ptr<RingPart> parts[kRingSlots / kRingPartSlots];
    ReadSlot& Read(int s) { return parts[s / kRingPartSlots]->reads[s % kRingPartSlots]; }
    platform::Event& EventAt(int s) {
      return parts[s / kRingPartSlots]->events[s % kRingPartSlots];
    }
  };
  // Sends the frames gathered in the burst; the number that could not be sent.
  int FlushBurst();

  std::unique_ptr<Ring> rings_[kMaxAdapters];
  // Completed reads handed out per adapter since it was opened; while it equals
  // the library's completion count, the ring holds nothing new and is not scanned.
  uint32_t taken[kMaxAdapters]{};
  // Where PollRing's next scan may start, valid while the library's
  // completion count is still scanCount (see PollRing).
  int resume[kMaxAdapters]{};
  uint32_t scanCount[kMaxAdapters]{};
  SendSlot sendSlots[2]{};
  platform::Event sendEvents[2];
  platform::Event requestEvent;
  // Set by every read event of every ring: what AwaitFrames sleeps on.
  platform::Event readBell_;
  wirepkt::Overlapped requestOverlapped{};
  ProbeProgress progress = nullptr;
  void* progressContext = nullptr;
  bool follow_ = false;
  RunProbe probes_[kMaxAdapters]{};
  // The local device is learned from answers to our probes only: while a pass
  // is open (learning_), from a statistics reply addressed to the probe's
  // sender (learnFrom_); the first one fixes the address for the pass (learned_).
  bool learning_[kMaxAdapters]{};
  bool learned_[kMaxAdapters]{};
  uint8_t learnFrom_[kMaxAdapters][6]{};
  // No probe was sent since the adapter was opened, or a statistics request
  // of the monitor went out since the last probe.
  bool statsAsked_[kMaxAdapters]{};
  uint64_t stray_[kMaxAdapters]{};
  uint64_t lastQueryMs_[kMaxAdapters]{};
  uint32_t incompatible_ = 0;  // devices that turned to a kind we cannot use, not yet told
  // Whole statistics replies in a row in which the local device gave a kind
  // the program cannot use.
  int oddKinds_[kMaxAdapters]{};
  int ifIndex_[kMaxAdapters]{};  // the system's index of each slot's interface; 0: not known
  // How directly each slot's interface reaches a device (link/interfaces.h):
  // lower is better; decides which adapter lists a device seen twice.
  int rank_[kMaxAdapters]{};
  InterfaceChoice choice_;
  std::vector<wirepkt::InterfaceEvent> announced_;
  // The burst being gathered: its adapter (-1: none), frames and their bytes.
  bool bursting_ = false;
  int burstAdapter_ = -1;
  int burstCount_ = 0;
  size_t burstUsed_ = 0;
  uint32_t burstLengths_[kBurstFrames]{};
  uint8_t burstBytes_[kBurstBytes]{};
};

// Gathers the sends of a scope into one burst (Link::BeginBurst).
class SendBurst {
 public:
  explicit SendBurst(Link& link) : link_(link) { link_.BeginBurst(); }
  ~SendBurst() { link_.EndBurst(); }
  SendBurst(const SendBurst&) = delete;
  SendBurst& operator=(const SendBurst&) = delete;

 private:
  Link& link_;
};

void SpinWait(uint32_t milliseconds);

}  // namespace corva::link
