// The packet-driver library: enumerate Ethernet adapters, open them, filter,
// send raw frames and complete posted reads in the background.
//
// The calls keep the shape of the Windows packet driver the utility was first
// written for (W32N_*), so the link layer above reads the same on every
// platform. Two backends sit behind them: corvalink-wire, the helper that holds
// the raw-socket capability, for real interfaces, and an in-process virtual
// wire for tests (see backend.h).
#pragma once

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <vector>

#include "platform/event.h"
#include "wirepkt/interface_watch.h"
#include "wirepkt/link_facts.h"

namespace corva::wirepkt {

using Handle = std::intptr_t;
inline constexpr Handle kInvalidHandle = -1;

inline constexpr uint32_t kStatusPending = 259;  // STATUS_PENDING, 0x103
inline constexpr uint32_t kErrorInsufficientBuffer = 122;
inline constexpr size_t kReadFrameCapacity = 1500;

// Completion record of one asynchronous operation: its manual-reset event.
struct Overlapped {
  platform::Event* event = nullptr;
};

// One posted read. The library stores a received frame and then writes `status`
// 0, last, with release ordering; readers load `status` with acquire ordering
// (ReadStatus below) before they look at `length` or `frame`.
struct ReadRecord {
  uint32_t adapterIndex;  // written by the reader when it hands the slot out
  uint32_t slotIndex;     // likewise: the slot's number in its ring
  uint8_t libraryA[16];   // the library's own words
  uint32_t status;        // 0 = frame stored; non-zero while the read is outstanding
  uint8_t libraryB[16];
  uint32_t length;  // frame bytes stored
  uint32_t libraryC;
  uint32_t capacity;                  // size of the frame area
  uint8_t frame[kReadFrameCapacity];  // the Ethernet frame, destination address first
};
static_assert(offsetof(ReadRecord, adapterIndex) == 0);
static_assert(offsetof(ReadRecord, slotIndex) == 4);
static_assert(offsetof(ReadRecord, status) == 24);
static_assert(offsetof(ReadRecord, length) == 44);
static_assert(offsetof(ReadRecord, capacity) == 52);
static_assert(offsetof(ReadRecord, frame) == 56);
static_assert(sizeof(ReadRecord) == 56 + kReadFrameCapacity);

inline uint32_t ReadStatus(const ReadRecord& record) {  // acquire load
  return std::atomic_ref<const uint32_t>(record.status).load(std::memory_order_acquire);
}
inline void PublishStatus(ReadRecord& record, uint32_t status) {  // release store
  std::atomic_ref<uint32_t>(record.status).store(status, std::memory_order_release);
}

// An NDIS-style request: query the adapter's address or set its packet filter.
// The 32-bit words keep their places; the buffer pointer does not fit a 32-bit
// word on 64-bit hosts and lives in the library's part of the record, at 8.
inline constexpr uint32_t kRequestQuery = 0;
inline constexpr uint32_t kRequestSet = 1;
inline constexpr uint32_t kOid8023CurrentAddress = 0x01010102;
inline constexpr uint32_t kOidGenCurrentPacketFilter = 0x0001010E;
inline constexpr uint32_t kPacketTypePromiscuous = 0x20;

struct AdapterRequest {
  uint8_t libraryA[8];
  void* infoBuffer;  // the information buffer
  uint8_t libraryB[4];
  uint32_t requestKind;    // kRequestQuery or kRequestSet
  uint32_t oid;            // object identifier
  uint32_t infoBufferTag;  // 0; the pointer itself is infoBuffer above
  uint32_t infoBufferLength;
  uint32_t bytesDone;  // bytes written or read
  uint32_t bytesNeeded;
};
static_assert(offsetof(AdapterRequest, infoBuffer) == 8);
static_assert(offsetof(AdapterRequest, requestKind) == 20);
static_assert(offsetof(AdapterRequest, oid) == 24);
static_assert(offsetof(AdapterRequest, infoBufferTag) == 28);
static_assert(offsetof(AdapterRequest, infoBufferLength) == 32);
static_assert(offsetof(AdapterRequest, bytesDone) == 36);
static_assert(offsetof(AdapterRequest, bytesNeeded) == 40);
static_assert(sizeof(AdapterRequest) == 48);  // 44 bytes, padded to the pointer alignment

// One classic BSD packet-filter instruction, 8 bytes.
struct BpfInstruction {
  uint16_t code;
  uint8_t jumpTrue;
  uint8_t jumpFalse;
  uint32_t constant;
};
static_assert(sizeof(BpfInstruction) == 8);
static_assert(offsetof(BpfInstruction, constant) == 4);

// --- The adapter list -------------------------------------------------------
// Returns a list handle, or kInvalidHandle when no list can be had.
Handle OpenAdapterList();
// First entry of the list, or kInvalidHandle when the list is empty.
Handle FirstAdapterEntry(Handle list);
// Next entry, or kInvalidHandle after the last.
Handle NextAdapterEntry(Handle list);
// With a null buffer and *size 0: answers 0 or kErrorInsufficientBuffer and stores
// the size needed. With a buffer of that size: answers 0 and writes the name,
// zero-terminated. Any other answer means the entry is unusable.
uint32_t AdapterEntryName(Handle entry, char* buffer, uint32_t* size);
void ReleaseAdapterEntry(Handle entry);
void CloseAdapterList(Handle list);

// --- One adapter ------------------------------------------------------------
Handle W32N_OpenAdapterA(const char* name);  // kInvalidHandle on failure
int W32N_CloseAdapter(Handle adapter);
// With `synchronous` 1 the request is complete when the call returns. 0 = success.
uint32_t W32N_MakeNdisRequest(Handle adapter, AdapterRequest* request, Overlapped* overlapped,
                              int synchronous);
// From then on reads deliver only frames that the program accepts. 1 = installed.
int W32N_SetBPFProgram(Handle adapter, const BpfInstruction* program, uint32_t lengthBytes);
// Non-zero when the frame was accepted for sending; the event is signalled when
// the send has completed.
int W32N_PacketSend(Handle adapter, const uint8_t* frame, uint32_t length, uint32_t* count,
                    Overlapped* overlapped);
// Posts one read and returns at once; `status` is non-zero before this returns.
int W32N_PacketRead(Handle adapter, ReadRecord* record, uint32_t* count, Overlapped* overlapped,
                    int flags);
// Ends the outstanding read of that record.
int W32N_CancelPacketRead(Handle adapter, ReadRecord* record);

// --- Outside the driver's own calls ----------------------------------------
// Sends `count` frames (frames[i], lengths[i] bytes each) to one adapter in one
// go, in order, and returns when they are sent: the number sent, from the
// first; a frame the library refuses ends the burst there. Each frame sent is
// tapped as W32N_PacketSend taps it.
uint32_t SendFrames(Handle adapter, const uint8_t* const* frames, const uint32_t* lengths,
                    uint32_t count);
inline constexpr uint32_t kMaxBurstFrames = 128;

// Frames of one adapter dropped since it was opened, by where: none of them
// reached a posted read.
struct FrameDrops {
  uint64_t noReadPosted = 0;  // the front end had no read posted for them: dropped
                              // before they were handed over
  uint64_t ringFull = 0;      // the kernel's receive ring was full
  uint64_t unread = 0;        // handed over, and no posted read was there
};
// False when the backend cannot tell (or the adapter is not open).
bool DroppedFrames(Handle adapter, FrameDrops* drops);

// Number of reads of this adapter completed since it was opened (modulo 2^32),
// counted after each read's `status` was published. A reader that has taken as
// many completed reads as this needs not look at the ring at all.
uint32_t CompletedReadCount(Handle adapter);

// Starts listening to the system's announcements of interfaces that come up,
// go down or away, or are renamed (interface_watch.h); true when it listens.
// Announcements from then on are kept until taken.
bool WatchInterfaces();
// Appends the announcements since the last call; never blocks.
void TakeInterfaceEvents(std::vector<InterfaceEvent>* events);
// The system's index of interface `name` (kept by a rename); 0 when not known.
int InterfaceIndex(const char* name);
// What the system tells of every interface, in index order; false when it
// cannot be asked.
bool InterfaceFacts(std::vector<LinkFacts>* out);

// Why the last W32N_OpenAdapterA (or the adapter list) failed, for messages
// that say what to do. kPermission: the user may not start the helper, or the
// helper lacks its capability; kNoHelper: the helper is not installed;
// kNoBackend: the program installed no backend (UseBackend) at all.
enum class OpenFailure { kNone, kPermission, kOther, kNoHelper, kNoBackend };
OpenFailure LastOpenFailure();

// Sees every frame sent and every frame delivered to a posted read, with the
// adapter's name, for capture files. Called from the library's threads.
using FrameTap = void (*)(void* context, const char* adapterName, const uint8_t* frame,
                          uint32_t length, bool sent);
void SetFrameTap(FrameTap tap, void* context);

}  // namespace corva::wirepkt
