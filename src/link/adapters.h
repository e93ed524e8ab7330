// Adapter access: the utility's only way onto the wire.
//
// Opens every adapter the packet library offers, learns each adapter's MAC
// address, lets only EtherType 0x887B through, keeps 512 reads posted per
// adapter, sends single frames through two alternating send slots, and learns
// the local powerline device behind each adapter from the frames it receives.
// Everything here runs on the user-interface thread and takes no lock; the
// library completes reads and sends in the background.
#pragma once

#include <cstdint>

#include "platform/event.h"
#include "wirepkt/wirepkt.h"

namespace corva::link {

inline constexpr int kMaxAdapters = 16;
inline constexpr int kRingSlots = 512;
inline constexpr int kNameLength = 256;  // names longer than this are cut, never overrun
inline constexpr uint32_t kSendWaitMs = 5000;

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

extern AdapterSlot Adapters[kMaxAdapters];
extern int AdapterCount;
extern int LocalAnswerSeen;  // raised by ClassifyFrame for a local answer
extern int LinkOpen;         // a start-up succeeded and its adapters are open
extern int SendIndex;        // the send slot the next send uses

// The frame filter: EtherType 0x887B frames pass, everything else is dropped.
extern const wirepkt::BpfInstruction EtherTypeFilter[4];

int OpenAdapters();
int CloseAdapters();
int SendFrame(int adapter, const uint8_t* frame, uint16_t length);
int ReceiveFrame(uint8_t* buffer);  // buffer of at least 1500 bytes
wirepkt::ReadRecord* ClassifyFrame(int adapter);
void RepostRead(wirepkt::ReadRecord* record);
void SpinWait(uint32_t milliseconds);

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
ReadSlot& RingSlot(int adapter, int slot);
SendSlot& SendSlotAt(int index);

}  // namespace corva::link
