// The library's backends. The W32N_* calls and the list operations forward to
// the backend installed: the helper (corvalink-wire) in the front ends, the
// virtual wire in tests. With none installed nothing can be opened: the list
// is empty and an opening fails with OpenFailure::kNoBackend.
#pragma once

#include <string>
#include <vector>

#include "wirepkt/interface_watch.h"
#include "wirepkt/link_facts.h"
#include "wirepkt/wirepkt.h"

namespace corva::wirepkt {

class Backend {
 public:
  virtual ~Backend() = default;
  virtual Handle OpenAdapterList() = 0;
  virtual Handle FirstAdapterEntry(Handle list) = 0;
  virtual Handle NextAdapterEntry(Handle list) = 0;
  virtual uint32_t AdapterEntryName(Handle entry, char* buffer, uint32_t* size) = 0;
  virtual void ReleaseAdapterEntry(Handle entry) = 0;
  virtual void CloseAdapterList(Handle list) = 0;

  virtual Handle OpenAdapter(const char* name) = 0;
  virtual int CloseAdapter(Handle adapter) = 0;
  virtual uint32_t MakeNdisRequest(Handle adapter, AdapterRequest* request) = 0;
  virtual int SetBPFProgram(Handle adapter, const BpfInstruction* program, uint32_t count) = 0;
  virtual int PacketSend(Handle adapter, const uint8_t* frame, uint32_t length, uint32_t* count,
                         Overlapped* overlapped) = 0;
  virtual int PacketRead(Handle adapter, ReadRecord* record, uint32_t* count,
                         Overlapped* overlapped) = 0;
  virtual int CancelPacketRead(Handle adapter, ReadRecord* record) = 0;
  virtual uint32_t CompletedReadCount(Handle adapter) = 0;
  virtual OpenFailure LastOpenFailure() { return OpenFailure::kNone; }
  // Several frames to one adapter (SendFrames in wirepkt.h). This default
  // sends them one by one.
  virtual uint32_t PacketSendBurst(Handle adapter, const uint8_t* const* frames,
                                   const uint32_t* lengths, uint32_t count);
  // Frames of the adapter that were dropped on their way (DroppedFrames in
  // wirepkt.h); false when the backend cannot tell.
  virtual bool DroppedFrames(Handle /*adapter*/, FrameDrops* /*drops*/) { return false; }

  // Interfaces as the system announces them. The real backends watch
  // rtnetlink (interface_watch.h); the virtual wire tells what a test does.
  virtual bool WatchInterfaces() { return watch_.Start(); }
  virtual void TakeInterfaceEvents(std::vector<InterfaceEvent>* events) { watch_.Take(events); }
  // The system's index of interface `name`; 0 when not known.
  virtual int InterfaceIndex(const char* name) { return watch_.IndexOf(name); }
  // What the system tells of every interface (link_facts.h); the virtual
  // wire tells what a test set.
  virtual bool InterfaceFacts(std::vector<LinkFacts>* out) { return ReadLinkFacts(out); }

 private:
  InterfaceWatch watch_;
};

// nullptr: no backend (nothing can be opened).
void UseBackend(Backend* backend);
Backend& CurrentBackend();

// The helper backend: the adapters of corvalink-wire, started as a child
// (helper_backend.cpp). The front ends use it; tests may use it too.
Backend& HelperBackendInstance();
// Starts the helper now unless it runs already; true when it runs. A front end
// calls it before it gives up a capability that the helper should inherit. It
// creates no thread (the thread that reads the helper's answers starts with the
// first request), so no thread exists that the front end's drop would miss.
bool StartHelper();
// How often a helper ended that the program did not stop (killed, crashed,
// or stopped answering): the front ends compare it with the count at their
// start-up. 0 while the helper backend is not used.
uint64_t HelperLosses();
// For tests: counts one loss as if the helper had ended, so that a front end's
// handling of a lost helper can be seen on the virtual wire.
void CountHelperLossForTests();
// Where the helper is started from: the one built beside a program that runs
// from the build tree, else the installed one relative to the program's own
// path.
std::string HelperPath();

// Calls the installed frame tap, if any.
void TapFrame(const char* adapterName, const uint8_t* frame, uint32_t length, bool sent);

// Runs a classic BPF program over a frame; returns the number of bytes to keep
// (0 = drop). Handles the loads, jumps and returns that filters on headers use.
uint32_t RunBpf(const BpfInstruction* program, uint32_t count, const uint8_t* frame,
                uint32_t length);

}  // namespace corva::wirepkt
