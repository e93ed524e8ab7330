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
#include <vector>

#include "platform/event.h"
#include "wirepkt/wirepkt.h"

namespace corva::link {

inline constexpr int kMaxAdapters = 16;
inline constexpr int kRingSlots = 512;
inline constexpr int kNameLength = 256;  // names longer than this are cut, never overrun
inline constexpr uint32_t kSendWaitMs = 5000;
// The packet filter of an adapter being closed.
inline constexpr uint32_t kFilterDeliverNothing = 0;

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
// probed. Called on the start-up's own thread; must not re-enter the link layer.
using ProbeProgress = void (*)(void* context, int adapter, const char* name, int attempt,
                               int tries);

// What one FollowInterfaces call changed, one bit per adapter (1u << index).
struct AdapterTurns {
  uint32_t came = 0;     // a compatible local device answered on a newly opened adapter
  uint32_t gone = 0;     // the adapter's interface went down or away with its device
  uint32_t renamed = 0;  // the adapter's interface was renamed
  bool Any() const { return (came | gone | renamed) != 0; }
};

// The adapters, their rings and send slots: everything the link layer keeps.
// Large (the rings take about 13 MB): its owner keeps it on the heap. Every
// member starts at zero.
struct Link {
  AdapterSlot Adapters[kMaxAdapters]{};
  int AdapterCount = 0;
  int LocalAnswerSeen = 0;   // raised by ClassifyFrame for a local answer
  int LinkOpen = 0;          // a start-up succeeded and its adapters are open
  int SendIndex = 0;         // the send slot the next send uses
  uint64_t SendsFailed = 0;  // sends that failed since the start

  int OpenAdapters();
  // Closes every open adapter; afterwards the link is not open (LinkOpen 0).
  int CloseAdapters();
  int SendFrame(int adapter, const uint8_t* frame, uint16_t length);
  int ReceiveFrame(uint8_t* buffer);  // buffer of at least 1500 bytes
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
  int WaitLocalAnswer(int adapter, uint32_t timeoutMs);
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

  // Test access to storage.
  ReadSlot& RingSlot(int adapter, int slot) { return rings[adapter][slot]; }
  SendSlot& SendSlotAt(int index) { return sendSlots[index]; }

 private:
  void CloseRingEvents(int adapter);
  // Its address, read events, filters and posted reads: an adapter just opened.
  void PrepareAdapter(int adapter);
  // Filter off, reads cancelled, handle closed, read events gone.
  void ReleaseAdapter(int adapter);
  void SetName(int adapter, const char* name);
  void StartProbe(int adapter);
  void Report(int adapter, int attempt, int tries);
  bool EnsureEvents();
  void MoveProbe(int adapter, AdapterTurns* turns);
  // True for a statistics reply that answers a run-time probe of the adapter.
  bool AnswersProbe(int adapter, const uint8_t* f);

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

  ReadSlot rings[kMaxAdapters][kRingSlots]{};
  platform::Event ringEvents[kMaxAdapters][kRingSlots];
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
  wirepkt::Overlapped requestOverlapped{};
  ProbeProgress progress = nullptr;
  void* progressContext = nullptr;
  bool follow_ = false;
  RunProbe probes_[kMaxAdapters]{};
  int ifIndex_[kMaxAdapters]{};  // the system's index of each slot's interface; 0: not known
  std::vector<wirepkt::InterfaceEvent> announced_;
};

void SpinWait(uint32_t milliseconds);

}  // namespace corva::link
