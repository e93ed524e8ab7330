#include <atomic>

#include "wirepkt/backend.h"

namespace corva::wirepkt {

namespace {

// What stands in while no backend is installed: it lists nothing and opens
// nothing, and says why, rather than reaching the wire some other way.
class NoBackend final : public Backend {
 public:
  Handle OpenAdapterList() override { return Fail(); }
  Handle FirstAdapterEntry(Handle) override { return kInvalidHandle; }
  Handle NextAdapterEntry(Handle) override { return kInvalidHandle; }
  uint32_t AdapterEntryName(Handle, char*, uint32_t*) override { return kErrorInvalidParameter; }
  void ReleaseAdapterEntry(Handle) override {}
  void CloseAdapterList(Handle) override {}
  Handle OpenAdapter(const char*) override { return Fail(); }
  int CloseAdapter(Handle) override { return 0; }
  uint32_t MakeNdisRequest(Handle, AdapterRequest*) override { return kNdisFailure; }
  int SetBPFProgram(Handle, const BpfInstruction*, uint32_t) override { return 0; }
  int PacketSend(Handle, const uint8_t*, uint32_t, uint32_t*, Overlapped*) override { return 0; }
  int PacketRead(Handle, ReadRecord*, uint32_t*, Overlapped*) override { return 0; }
  int CancelPacketRead(Handle, ReadRecord*) override { return 0; }
  uint32_t CompletedReadCount(Handle) override { return 0; }
  OpenFailure LastOpenFailure() override { return OpenFailure::kNoBackend; }

 private:
  static constexpr uint32_t kErrorInvalidParameter = 87;
  static constexpr uint32_t kNdisFailure = 0xC0000001;
  static Handle Fail() { return kInvalidHandle; }
};

Backend& NoBackendInstance() {
  static NoBackend instance;
  return instance;
}

// Process-wide seams: the packet backend chosen at start (the helper or the virtual
// wire) and the capture tap on it.
// NOLINTBEGIN(cppcoreguidelines-avoid-non-const-global-variables)
std::atomic<Backend*> g_backend{nullptr};
std::atomic<FrameTap> g_tap{nullptr};
std::atomic<void*> g_tapContext{nullptr};
// NOLINTEND(cppcoreguidelines-avoid-non-const-global-variables)
}  // namespace

void UseBackend(Backend* backend) {
  g_backend.store(backend, std::memory_order_release);
}

Backend& CurrentBackend() {
  Backend* b = g_backend.load(std::memory_order_acquire);
  return b ? *b : NoBackendInstance();
}

uint32_t Backend::PacketSendBurst(Handle adapter, const uint8_t* const* frames,
                                  const uint32_t* lengths, uint32_t count) {
  uint32_t sent = 0;
  while (sent < count && PacketSend(adapter, frames[sent], lengths[sent], nullptr, nullptr) != 0) {
    ++sent;
  }
  return sent;
}

void SetFrameTap(FrameTap tap, void* context) {
  g_tapContext.store(context, std::memory_order_release);
  g_tap.store(tap, std::memory_order_release);
}

void TapFrame(const char* adapterName, const uint8_t* frame, uint32_t length, bool sent) {
  if (FrameTap tap = g_tap.load(std::memory_order_acquire)) {
    tap(g_tapContext.load(std::memory_order_acquire), adapterName, frame, length, sent);
  }
}

bool WatchInterfaces() {
  return CurrentBackend().WatchInterfaces();
}
void TakeInterfaceEvents(std::vector<InterfaceEvent>* events) {
  CurrentBackend().TakeInterfaceEvents(events);
}
int InterfaceIndex(const char* name) {
  return CurrentBackend().InterfaceIndex(name);
}
bool InterfaceFacts(std::vector<LinkFacts>* out) {
  return CurrentBackend().InterfaceFacts(out);
}

Handle OpenAdapterList() {
  return CurrentBackend().OpenAdapterList();
}
Handle FirstAdapterEntry(Handle list) {
  return CurrentBackend().FirstAdapterEntry(list);
}
Handle NextAdapterEntry(Handle list) {
  return CurrentBackend().NextAdapterEntry(list);
}
uint32_t AdapterEntryName(Handle entry, char* buffer, uint32_t* size) {
  return CurrentBackend().AdapterEntryName(entry, buffer, size);
}
void ReleaseAdapterEntry(Handle entry) {
  CurrentBackend().ReleaseAdapterEntry(entry);
}
void CloseAdapterList(Handle list) {
  CurrentBackend().CloseAdapterList(list);
}

Handle W32N_OpenAdapterA(const char* name) {
  return CurrentBackend().OpenAdapter(name);
}
int W32N_CloseAdapter(Handle adapter) {
  return CurrentBackend().CloseAdapter(adapter);
}

uint32_t W32N_MakeNdisRequest(Handle adapter, AdapterRequest* request, Overlapped* overlapped,
                              int /*synchronous*/) {
  // Every request completes before the call returns; signal the caller's event
  // as the driver would on completion.
  uint32_t answer = CurrentBackend().MakeNdisRequest(adapter, request);
  if (overlapped && overlapped->event) overlapped->event->Set();
  return answer;
}

int W32N_SetBPFProgram(Handle adapter, const BpfInstruction* program, uint32_t lengthBytes) {
  // The count of whole instructions is never more than the byte length.
  return CurrentBackend().SetBPFProgram(
      adapter, program, static_cast<uint32_t>(lengthBytes / sizeof(BpfInstruction)));
}

int W32N_PacketSend(Handle adapter, const uint8_t* frame, uint32_t length, uint32_t* count,
                    Overlapped* overlapped) {
  return CurrentBackend().PacketSend(adapter, frame, length, count, overlapped);
}

int W32N_PacketRead(Handle adapter, ReadRecord* record, uint32_t* count, Overlapped* overlapped,
                    int /*flags*/) {
  return CurrentBackend().PacketRead(adapter, record, count, overlapped);
}

int W32N_CancelPacketRead(Handle adapter, ReadRecord* record) {
  return CurrentBackend().CancelPacketRead(adapter, record);
}

uint32_t SendFrames(Handle adapter, const uint8_t* const* frames, const uint32_t* lengths,
                    uint32_t count) {
  if (frames == nullptr || lengths == nullptr || count == 0 || count > kMaxBurstFrames) return 0;
  return CurrentBackend().PacketSendBurst(adapter, frames, lengths, count);
}

bool DroppedFrames(Handle adapter, FrameDrops* drops) {
  return drops != nullptr && CurrentBackend().DroppedFrames(adapter, drops);
}

uint32_t CompletedReadCount(Handle adapter) {
  return CurrentBackend().CompletedReadCount(adapter);
}

OpenFailure LastOpenFailure() {
  return CurrentBackend().LastOpenFailure();
}

// Classic BPF, the subset that header filters use: absolute loads, jumps on
// constants and returns. Anything else, and any load past the frame, drops.
uint32_t RunBpf(const BpfInstruction* program, uint32_t count, const uint8_t* frame,
                uint32_t length) {
  uint32_t acc = 0;
  for (uint32_t pc = 0; pc < count; ++pc) {
    const BpfInstruction& in = program[pc];
    const uint32_t k = in.constant;
    switch (in.code) {
      case 0x20:  // ld  [k]   (32-bit, network order)
        if (k > length || length - k < 4) return 0;
        acc = (uint32_t{frame[k]} << 24) | (uint32_t{frame[k + 1]} << 16) |
              (uint32_t{frame[k + 2]} << 8) | frame[k + 3];
        break;
      case 0x28:  // ldh [k]
        if (k > length || length - k < 2) return 0;
        acc = (uint32_t{frame[k]} << 8) | frame[k + 1];
        break;
      case 0x30:  // ldb [k]
        if (k >= length) return 0;
        acc = frame[k];
        break;
      case 0x05:  // ja k
        pc += k;
        break;
      case 0x15:  // jeq #k
        pc += (acc == k) ? in.jumpTrue : in.jumpFalse;
        break;
      case 0x25:  // jgt #k
        pc += (acc > k) ? in.jumpTrue : in.jumpFalse;
        break;
      case 0x35:  // jge #k
        pc += (acc >= k) ? in.jumpTrue : in.jumpFalse;
        break;
      case 0x45:  // jset #k
        pc += (acc & k) ? in.jumpTrue : in.jumpFalse;
        break;
      case 0x06:  // ret #k
        return k < length ? k : length;
      case 0x16:  // ret a
        return acc < length ? acc : length;
      default:
        return 0;
    }
  }
  return 0;
}

}  // namespace corva::wirepkt
