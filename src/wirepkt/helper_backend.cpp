// The helper backend: the adapters of corvalink-wire, the small program that
// alone holds the raw-socket capability, started as a child and spoken to over
// a socket pair (helper_protocol.h).
//
// The helper's path is fixed when the program is built: a program running from
// the build tree starts the helper built beside it; an installed program the
// helper in the install's libexec directory, found from its own path
// (/proc/self/exe) and the relative path from the bin to the libexec
// directory. Never from PATH or the environment. The helper gets an empty
// environment.
//
// Two socket pairs: requests and their replies on the helper's standard
// input, frames on its standard output. Requests are answered in order, one at
// a time (requestMutex_): the requesting thread reads its reply itself, and no
// reply waits behind frames. One reader thread, started with the first
// request (never by StartHelper, which a front end calls while it still holds
// capabilities: a thread made then would keep them), takes the frames and
// hands them to the posted reads of their adapter (ReadQueue). When an adapter
// is closed its frames may still be on their way behind the close's reply:
// they are passed over until the helper's kClosed for that close has come, so
// none reaches a read of the adapter's next opening.
//
// The helper hands on no more frames than reads are posted here: every read
// posted is a credit, told to the helper in kReads messages, a few at a time
// while it holds many and at once when it holds few (kCreditBatch,
// kCreditLow). What finds no credit there is dropped there, before it costs a
// write, a wake-up and a read. A read cancelled after its credit was told
// leaves the helper one credit too many, so a frame may still arrive with no
// read posted (counted: FrameDrops::unread); the link layer cancels reads
// only to close the adapter, after it has muted it.
//
// WIREPKT_INTERFACES narrows the list here, on this side.
#include <poll.h>
#include <pthread.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <array>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <climits>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "frame/mac.h"
#include "wirepkt/backend.h"
#include "wirepkt/helper_protocol.h"
#include "wirepkt/read_queue.h"

namespace corva::wirepkt {
namespace {

namespace proto = helper;

constexpr int kMaxLists = 4;
// Every interface the helper lists is handed on: the link layer's interface rule
// chooses the 16 it opens, so a host with many container links still lists
// its adapter.
constexpr int kMaxListed = 1024;
constexpr auto kReplyTimeout = std::chrono::seconds(5);
constexpr size_t kReadChunk = size_t{256} * 1024;
constexpr int kSocketBuffer = 4 * 1024 * 1024;
constexpr const char* kHelperName = "corvalink-wire";

constexpr uint32_t kNdisSuccess = 0;
constexpr uint32_t kNdisFailure = 0xC0000001;
constexpr uint32_t kNdisNotSupported = 0xC00000BB;
constexpr uint32_t kNdisBufferTooShort = 0xC0010016;
constexpr uint32_t kErrorInvalidParameter = 87;
constexpr uint32_t kFilterValueLength = 4;
// Credits are told in batches of this many, or at once while the helper holds
// fewer than kCreditLow.
constexpr uint32_t kCreditBatch = 32;
constexpr uint64_t kCreditLow = 64;

// readlink() adds no terminator, so the string is built from the returned length. It is empty when
// the link cannot be read.
std::string SelfPath() {
  std::array<char, PATH_MAX> buffer{};
  const ssize_t n = readlink("/proc/self/exe", buffer.data(), buffer.size() - 1);
  return n > 0 ? std::string(buffer.data(), static_cast<size_t>(n)) : std::string();
}

// The names WIREPKT_INTERFACES gives, in its order, that are among `listed`;
// all of `listed` when it is unset or empty.
std::vector<std::string> Narrow(const std::vector<std::string>& listed) {
  const std::optional<std::vector<std::string>> allowed = AllowedInterfaces();
  if (!allowed) return listed;
  std::vector<std::string> kept;
  for (const std::string& name : *allowed) {
    const bool isListed = std::find(listed.begin(), listed.end(), name) != listed.end();
    // A name given twice is kept once: eth1, eth0, eth1 against a listing of eth0 and eth1 gives
    // eth1, eth0.
    if (isListed && std::find(kept.begin(), kept.end(), name) == kept.end()) kept.push_back(name);
  }
  return kept;
}

struct Reply {
  bool ok = false;
  uint32_t error = 0;
  std::vector<uint8_t> payload;
};

struct Adapter {
  std::atomic<bool> open{false};
  std::string name;
  uint8_t mac[proto::kMacLength] = {};
  ReadQueue reads;
  // Read credits: posted and not yet told, told since the opening, and the
  // frames delivered since (the reader's count). told - delivered is what the
  // helper holds, at most.
  uint32_t untold = 0;  // creditMutex_
  uint64_t told = 0;    // creditMutex_
  std::atomic<uint64_t> delivered{0};
  std::atomic<uint64_t> unread{0};  // frames that found no read posted
  // Closes whose kClosed has not come yet: frames before it are not this
  // opening's.
  std::atomic<uint32_t> closing{0};

  void ResetCounts() {
    untold = 0;
    told = 0;
    delivered.store(0, std::memory_order_relaxed);
    unread.store(0, std::memory_order_relaxed);
  }
};

class HelperBackend final : public Backend {
 public:
  HelperBackend() = default;
  ~HelperBackend() override { Stop(false); }
  HelperBackend(const HelperBackend&) = delete;
  HelperBackend& operator=(const HelperBackend&) = delete;

  // Starts the helper unless it runs; with `reader`, also the thread that
  // reads its answers. True when the helper (and the thread, if asked) runs.
  bool Start(bool reader = true);

  Handle OpenAdapterList() override;
  Handle FirstAdapterEntry(Handle list) override;
  Handle NextAdapterEntry(Handle list) override;
  uint32_t AdapterEntryName(Handle entry, char* buffer, uint32_t* size) override;
  void ReleaseAdapterEntry(Handle) override {}
  void CloseAdapterList(Handle list) override;

  Handle OpenAdapter(const char* name) override;
  int CloseAdapter(Handle adapter) override;
  uint32_t MakeNdisRequest(Handle adapter, AdapterRequest* request) override;
  int SetBPFProgram(Handle adapter, const BpfInstruction* program, uint32_t count) override;
  int PacketSend(Handle adapter, const uint8_t* frame, uint32_t length, uint32_t* count,
                 Overlapped* overlapped) override;
  int PacketRead(Handle adapter, ReadRecord* record, uint32_t* count,
                 Overlapped* overlapped) override;
  int CancelPacketRead(Handle adapter, ReadRecord* record) override;
  uint32_t PacketSendBurst(Handle adapter, const uint8_t* const* frames, const uint32_t* lengths,
                           uint32_t count) override;
  bool DroppedFrames(Handle adapter, FrameDrops* drops) override;
  uint32_t CompletedReadCount(Handle adapter) override {
    Adapter* a = Find(adapter);
    return a ? a->reads.Completed() : 0;
  }
  OpenFailure LastOpenFailure() override { return lastFailure_.load(std::memory_order_acquire); }
  uint64_t Losses() const { return losses_.load(std::memory_order_acquire); }

 private:
  struct List {
    bool open = false;
    // Index of the name that NextAdapterEntry() returns next.
    int cursor = 0;
    std::vector<std::string> names;
  };

  bool Spawn();  // startMutex_
  // Closes the socket and ends the reader; with `reap`, waits for the helper
  // to end too. The program's own end does not: the helper's closing of its
  // packet sockets takes tens of milliseconds, and it ends on end of file.
  void Stop(bool reap = true);
  bool Request(proto::MessageType type, const std::vector<uint8_t>& payload, Reply* reply);
  // Reads the next reply from the request socket (requestMutex_); false when
  // none came in time or the socket failed.
  bool AwaitReply(Reply* reply);
  // Writes one whole message (writeMutex_); false when the socket failed.
  bool Write(const std::vector<uint8_t>& message);
  // Tells the helper the adapter's untold credits now, or once they are many.
  void TellCredits(Handle handle, Adapter& a, bool now);
  Adapter* Find(Handle handle);
  List* FindList(Handle list);
  void OnMessage(const uint8_t* body, size_t length);
  static void* ReaderMain(void* arg);

  std::mutex startMutex_;
  int fd_ = -1;                   // requests and replies
  int framesFd_ = -1;             // frames
  proto::MessageReader replies_;  // requestMutex_
  pid_t pid_ = -1;
  pthread_t reader_{};
  bool readerRunning_ = false;

  std::mutex requestMutex_;  // one request at a time
  std::mutex writeMutex_;    // one message at a time onto the socket
  std::mutex creditMutex_;
  std::mutex replyMutex_;
  bool gone_ = false;                // replyMutex_: the helper has closed its end
  bool stopping_ = false;            // replyMutex_: Stop closes the sockets itself
  std::atomic<uint64_t> losses_{0};  // ends of a helper that we did not stop

  std::mutex listMutex_;
  List lists_[kMaxLists];
  Adapter adapters_[proto::kMaxAdapters];
  std::atomic<OpenFailure> lastFailure_{OpenFailure::kNone};
};

bool HelperBackend::Start(bool reader) {
  std::lock_guard lock(startMutex_);
  bool running = false;
  if (fd_ >= 0) {
    std::lock_guard replyLock(replyMutex_);
    running = !gone_;
  }
  if (!running) {
    Stop();
    if (!Spawn()) return false;
  }
  if (!reader || readerRunning_) return true;
  readerRunning_ = pthread_create(&reader_, nullptr, &HelperBackend::ReaderMain, this) == 0;
  if (!readerRunning_) {
    Stop();
    lastFailure_.store(OpenFailure::kOther, std::memory_order_release);
    return false;
  }
  return true;
}

bool HelperBackend::Spawn() {
  const std::string path = HelperPath();
  int sv[2];
  int frames[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) {
    lastFailure_.store(OpenFailure::kOther, std::memory_order_release);
    return false;
  }
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, frames) != 0) {
    close(sv[0]);
    close(sv[1]);
    lastFailure_.store(OpenFailure::kOther, std::memory_order_release);
    return false;
  }
  for (int fd : {sv[0], sv[1], frames[0], frames[1]}) {
    setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &kSocketBuffer, sizeof kSocketBuffer);
    setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &kSocketBuffer, sizeof kSocketBuffer);
  }
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_adddup2(&actions, sv[1], STDIN_FILENO);
  posix_spawn_file_actions_adddup2(&actions, frames[1], STDOUT_FILENO);
  posix_spawnattr_t attributes;
  posix_spawnattr_init(&attributes);
  sigset_t signals;
  sigemptyset(&signals);
  posix_spawnattr_setsigmask(&attributes, &signals);
  sigfillset(&signals);
  posix_spawnattr_setsigdefault(&attributes, &signals);
  // A session of its own: the terminal's signals (Ctrl-C, a closed terminal)
  // and a signal to the front end's process group never reach the helper, so
  // a key operation that is interrupted can still send the frames that put
  // the local keys back. It still ends on end of file and when we die.
  posix_spawnattr_setflags(&attributes,
                           POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSID);
  char name[] = "corvalink-wire";
  char* argv[] = {name, nullptr};
  char* envp[] = {nullptr};
  pid_t pid = -1;
  const int spawned = posix_spawn(&pid, path.c_str(), &actions, &attributes, argv, envp);
  posix_spawn_file_actions_destroy(&actions);
  posix_spawnattr_destroy(&attributes);
  close(sv[1]);
  close(frames[1]);
  if (spawned != 0) {
    close(sv[0]);
    close(frames[0]);
    lastFailure_.store(spawned == EACCES || spawned == EPERM ? OpenFailure::kPermission
                       : spawned == ENOENT                   ? OpenFailure::kNoHelper
                                                             : OpenFailure::kOther,
                       std::memory_order_release);
    return false;
  }
  fd_ = sv[0];
  framesFd_ = frames[0];
  replies_ = proto::MessageReader();
  pid_ = pid;
  {
    std::lock_guard replyLock(replyMutex_);
    gone_ = false;
    stopping_ = false;
  }
  return true;
}

void HelperBackend::Stop(bool reap) {
  for (Adapter& a : adapters_) {
    a.open.store(false, std::memory_order_release);
    a.reads.Reset();
    a.closing.store(0, std::memory_order_release);
  }
  {
    std::lock_guard lock(replyMutex_);
    stopping_ = true;
  }
  if (fd_ >= 0) shutdown(fd_, SHUT_RDWR);  // the helper sees end of file and ends
  if (framesFd_ >= 0) shutdown(framesFd_, SHUT_RDWR);
  if (readerRunning_) pthread_join(reader_, nullptr);
  readerRunning_ = false;
  if (fd_ >= 0) close(fd_);
  if (framesFd_ >= 0) close(framesFd_);
  fd_ = -1;
  framesFd_ = -1;
  if (pid_ > 0 && reap) waitpid(pid_, nullptr, 0);
  pid_ = -1;
}

void* HelperBackend::ReaderMain(void* arg) {
  auto& self = *static_cast<HelperBackend*>(arg);
  proto::MessageReader reader;
  std::vector<uint8_t> chunk(kReadChunk);
  for (;;) {
    const ssize_t n = read(self.framesFd_, chunk.data(), chunk.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    reader.Feed(chunk.data(), static_cast<size_t>(n));
    const uint8_t* body = nullptr;
    size_t length = 0;
    while (reader.Next(&body, &length)) self.OnMessage(body, length);
    if (reader.Broken()) break;
  }
  std::lock_guard lock(self.replyMutex_);
  // End of file that we did not cause: the helper ended (killed, crashed).
  if (!self.stopping_) self.losses_.fetch_add(1, std::memory_order_release);
  self.gone_ = true;
  return nullptr;
}

void HelperBackend::OnMessage(const uint8_t* body, size_t length) {
  const uint8_t type = body[0];
  if (type == proto::kClosed) {
    if (length != 2 || body[1] >= proto::kMaxAdapters) return;
    std::atomic<uint32_t>& closing = adapters_[body[1]].closing;
    uint32_t was = closing.load(std::memory_order_acquire);
    while (was > 0 && !closing.compare_exchange_weak(was, was - 1, std::memory_order_acq_rel)) {
    }
    return;
  }
  if (type == proto::kFrames) {
    if (length < 2 || body[1] >= proto::kMaxAdapters) return;
    Adapter& a = adapters_[body[1]];
    if (!a.open.load(std::memory_order_acquire) || a.closing.load(std::memory_order_acquire) > 0) {
      return;
    }
    size_t at = 2;
    while (length - at >= 2) {
      const uint16_t frameLength = proto::GetLe16(body + at);
      at += 2;
      if (length - at < frameLength) break;
      const uint32_t delivered = a.reads.Deliver(body + at, frameLength);
      if (delivered > 0) {
        TapFrame(a.name.c_str(), body + at, delivered, false);
      } else {
        a.unread.fetch_add(1, std::memory_order_relaxed);
      }
      a.delivered.fetch_add(1, std::memory_order_relaxed);
      at += frameLength;
    }
    return;
  }
}

bool HelperBackend::Request(proto::MessageType type, const std::vector<uint8_t>& payload,
                            Reply* reply) {
  if (!Start()) return false;
  std::lock_guard request(requestMutex_);
  std::vector<uint8_t> message;
  proto::AppendMessage(message, type, payload.data(), payload.size());
  if (!Write(message) || !AwaitReply(reply)) {
    // A helper that stopped answering is not asked again: the next request
    // starts a new one. The reader counts it as a loss.
    shutdown(fd_, SHUT_RDWR);
    shutdown(framesFd_, SHUT_RDWR);
    return false;
  }
  return true;
}

bool HelperBackend::AwaitReply(Reply* reply) {
  const auto deadline = std::chrono::steady_clock::now() + kReplyTimeout;
  uint8_t chunk[4096];
  for (;;) {
    const uint8_t* body = nullptr;
    size_t length = 0;
    if (replies_.Next(&body, &length)) {
      if (body[0] == proto::kOk) {
        *reply = Reply{true, 0, std::vector<uint8_t>(body + 1, body + length)};
        return true;
      }
      if (body[0] == proto::kError) {
        *reply = Reply{false, length >= 5 ? proto::GetLe32(body + 1) : proto::kErrFailed, {}};
        return true;
      }
      continue;  // nothing else belongs on this socket
    }
    if (replies_.Broken()) return false;
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                          deadline - std::chrono::steady_clock::now())
                          .count();
    if (left <= 0) return false;
    pollfd p{fd_, POLLIN, 0};
    const int ready = poll(&p, 1, static_cast<int>(left));
    if (ready < 0 && errno == EINTR) continue;
    if (ready <= 0) return false;
    const ssize_t n = read(fd_, chunk, sizeof chunk);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    replies_.Feed(chunk, static_cast<size_t>(n));
  }
}

bool HelperBackend::Write(const std::vector<uint8_t>& message) {
  std::lock_guard lock(writeMutex_);
  size_t done = 0;
  while (done < message.size()) {
    const ssize_t n = send(fd_, message.data() + done, message.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    done += static_cast<size_t>(n);
  }
  return true;
}

void HelperBackend::TellCredits(Handle handle, Adapter& a, bool now) {
  uint32_t grant = 0;
  {
    std::lock_guard lock(creditMutex_);
    const uint64_t delivered = a.delivered.load(std::memory_order_relaxed);
    const uint64_t held = a.told > delivered ? a.told - delivered : 0;
    if (a.untold == 0 || (!now && a.untold < kCreditBatch && held >= kCreditLow)) return;
    grant = a.untold;
    a.told += grant;
    a.untold = 0;
  }
  std::vector<uint8_t> payload = {static_cast<uint8_t>(handle)};
  proto::PutLe32(payload, grant);
  std::vector<uint8_t> message;
  proto::AppendMessage(message, proto::kReads, payload.data(), payload.size());
  // A socket that failed is the reader's to notice; the next request starts
  // a new helper.
  Write(message);
}

// The caller must hold listMutex_, and keep it for as long as it uses the pointer.
HelperBackend::List* HelperBackend::FindList(Handle list) {
  if (list < 0 || list >= kMaxLists || !lists_[list].open) return nullptr;
  return &lists_[list];
}

Adapter* HelperBackend::Find(Handle handle) {
  if (handle < 0 || handle >= static_cast<Handle>(proto::kMaxAdapters)) return nullptr;
  Adapter& a = adapters_[handle];
  return a.open.load(std::memory_order_acquire) ? &a : nullptr;
}

Handle HelperBackend::OpenAdapterList() {
  Reply reply;
  // The request is made before listMutex_ is taken, so a slow helper does not hold up calls on
  // lists that are already open.
  if (!Request(proto::kList, {}, &reply) || !reply.ok) return kInvalidHandle;
  std::vector<std::string> names;
  const std::vector<uint8_t>& p = reply.payload;
  for (size_t at = 0; at < p.size();) {
    const size_t n = p[at++];
    if (n == 0 || p.size() - at < n) break;
    names.emplace_back(reinterpret_cast<const char*>(p.data() + at), n);
    at += n;
  }
  // Narrowing comes before the cut to kMaxListed, so an allowed interface is not lost for standing
  // late in the helper's list.
  names = Narrow(names);
  if (names.size() > kMaxListed) names.resize(kMaxListed);

  std::lock_guard lock(listMutex_);
  for (int slot = 0; slot < kMaxLists; ++slot) {
    if (lists_[slot].open) continue;
    lists_[slot] = List{true, 0, std::move(names)};
    return slot;
  }
  return kInvalidHandle;
}

Handle HelperBackend::FirstAdapterEntry(Handle list) {
  std::lock_guard lock(listMutex_);
  List* l = FindList(list);
  if (!l || l->names.empty()) return kInvalidHandle;
  l->cursor = 1;
  // List 2 gives 32 for its first entry and 33 for the next. AdapterEntryName() undoes this: 33 /
  // 16 is list 2 and 33 % 16 is index 1.
  return list * kMaxListed;
}

Handle HelperBackend::NextAdapterEntry(Handle list) {
  std::lock_guard lock(listMutex_);
  List* l = FindList(list);
  if (!l || l->cursor >= static_cast<int>(l->names.size())) return kInvalidHandle;
  return list * kMaxListed + l->cursor++;
}

uint32_t HelperBackend::AdapterEntryName(Handle entry, char* buffer, uint32_t* size) {
  std::lock_guard lock(listMutex_);
  List* l = entry >= 0 ? FindList(entry / kMaxListed) : nullptr;
  const auto index = static_cast<size_t>(entry % kMaxListed);
  if (!l || !size || index >= l->names.size()) return kErrorInvalidParameter;
  const std::string& name = l->names[index];
  // The size includes the terminator, so "eth0" needs 5. With no buffer, or one that is too small,
  // *size receives the needed size and the caller can ask again.
  const auto needed = static_cast<uint32_t>(name.size() + 1);
  if (!buffer || *size < needed) {
    *size = needed;
    return kErrorInsufficientBuffer;
  }
  std::memcpy(buffer, name.c_str(), needed);
  *size = needed;
  return 0;
}

void HelperBackend::CloseAdapterList(Handle list) {
  std::lock_guard lock(listMutex_);
  if (List* l = FindList(list)) *l = List{};
}

Handle HelperBackend::OpenAdapter(const char* name) {
  const size_t length = name ? std::strlen(name) : 0;
  if (length == 0 || length > proto::kMaxNameLength) {
    lastFailure_.store(OpenFailure::kOther, std::memory_order_release);
    return kInvalidHandle;
  }
  Reply reply;
  if (!Request(proto::kOpen, std::vector<uint8_t>(name, name + length), &reply)) {
    if (lastFailure_.load(std::memory_order_acquire) == OpenFailure::kNone) {
      lastFailure_.store(OpenFailure::kOther, std::memory_order_release);
    }
    return kInvalidHandle;
  }
  if (!reply.ok || reply.payload.size() != 1 + proto::kMacLength ||
      reply.payload[0] >= proto::kMaxAdapters) {
    lastFailure_.store(
        reply.error == proto::kErrPermission ? OpenFailure::kPermission : OpenFailure::kOther,
        std::memory_order_release);
    return kInvalidHandle;
  }
  Adapter& a = adapters_[reply.payload[0]];
  a.name = name;
  frame::CopyMac(a.mac, reply.payload.data() + 1);
  a.reads.Reset();
  {
    std::lock_guard lock(creditMutex_);
    a.ResetCounts();
  }
  a.open.store(true, std::memory_order_release);
  lastFailure_.store(OpenFailure::kNone, std::memory_order_release);
  return reply.payload[0];
}

int HelperBackend::CloseAdapter(Handle adapter) {
  Adapter* a = Find(adapter);
  if (!a) return 0;
  Reply reply;
  a->closing.fetch_add(1, std::memory_order_acq_rel);
  if (!Request(proto::kClose, {static_cast<uint8_t>(adapter)}, &reply) || !reply.ok) {
    a->closing.fetch_sub(1, std::memory_order_acq_rel);  // no kClosed will come
  }
  a->open.store(false, std::memory_order_release);
  a->reads.Reset();
  return 1;
}

uint32_t HelperBackend::MakeNdisRequest(Handle adapter, AdapterRequest* request) {
  Adapter* a = Find(adapter);
  if (!a || !request) return kNdisFailure;
  if (request->requestKind == kRequestQuery && request->oid == kOid8023CurrentAddress) {
    request->bytesNeeded = proto::kMacLength;
    request->bytesDone = 0;
    if (!request->infoBuffer || request->infoBufferLength < proto::kMacLength) {
      return kNdisBufferTooShort;
    }
    std::memcpy(request->infoBuffer, a->mac, frame::kMacLength);
    request->bytesDone = proto::kMacLength;
    return kNdisSuccess;
  }
  if (request->requestKind == kRequestSet && request->oid == kOidGenCurrentPacketFilter) {
    request->bytesDone = 0;
    if (!request->infoBuffer || request->infoBufferLength < kFilterValueLength) {
      request->bytesNeeded = kFilterValueLength;
      return kNdisBufferTooShort;
    }
    uint32_t filter;
    std::memcpy(&filter, request->infoBuffer, sizeof filter);
    std::vector<uint8_t> payload = {static_cast<uint8_t>(adapter)};
    proto::PutLe32(payload, filter);
    Reply reply;
    if (!Request(proto::kSetFilter, payload, &reply) || !reply.ok) return kNdisFailure;
    request->bytesDone = kFilterValueLength;
    return kNdisSuccess;
  }
  return kNdisNotSupported;
}

int HelperBackend::SetBPFProgram(Handle adapter, const BpfInstruction* program, uint32_t count) {
  if (!Find(adapter) || !program || count == 0 || count > proto::kMaxProgram) return 0;
  std::vector<uint8_t> payload = {static_cast<uint8_t>(adapter)};
  // Written field by field, so the message does not depend on this machine's struct layout or byte
  // order. The helper checks the program itself and refuses an invalid one, which gives 0 here.
  for (uint32_t i = 0; i < count; ++i) {
    proto::PutLe16(payload, program[i].code);
    payload.push_back(program[i].jumpTrue);
    payload.push_back(program[i].jumpFalse);
    proto::PutLe32(payload, program[i].constant);
  }
  Reply reply;
  return Request(proto::kSetProgram, payload, &reply) && reply.ok ? 1 : 0;
}

int HelperBackend::PacketSend(Handle adapter, const uint8_t* frame, uint32_t length,
                              uint32_t* count, Overlapped* overlapped) {
  Adapter* a = Find(adapter);
  // Only the upper limit is tested here; a frame below the minimum length is refused by the helper
  // and also ends in 0.
  if (!a || !frame || length == 0 || length > proto::kMaxSendLength) return 0;
  std::vector<uint8_t> payload;
  payload.reserve(length + 1);
  payload.push_back(static_cast<uint8_t>(adapter));
  payload.insert(payload.end(), frame, frame + length);
  Reply reply;
  if (!Request(proto::kSend, payload, &reply) || !reply.ok) return 0;
  if (count) *count = length;
  TapFrame(a->name.c_str(), frame, length, true);
  // The helper has already answered, so the send is complete when the event is set, and a caller
  // that waits on it afterwards does not block.
  if (overlapped && overlapped->event) overlapped->event->Set();
  return 1;
}

int HelperBackend::PacketRead(Handle adapter, ReadRecord* record, uint32_t* count,
                              Overlapped* overlapped) {
  Adapter* a = Find(adapter);
  if (!a || !record) return 0;
  bool added = false;
  const int posted = a->reads.Post(record, count, overlapped ? overlapped->event : nullptr, &added);
  if (added) {
    {
      std::lock_guard lock(creditMutex_);
      ++a->untold;
    }
    TellCredits(adapter, *a, false);
  }
  return posted;
}

int HelperBackend::CancelPacketRead(Handle adapter, ReadRecord* record) {
  Adapter* a = Find(adapter);
  if (!a || !record || a->reads.Cancel(record) == 0) return 0;
  std::lock_guard lock(creditMutex_);
  if (a->untold > 0) {
    --a->untold;  // never told: nothing to take back
  } else if (a->told > 0) {
    --a->told;  // told: the helper keeps it (see the top of the file)
  }
  return 1;
}

uint32_t HelperBackend::PacketSendBurst(Handle adapter, const uint8_t* const* frames,
                                        const uint32_t* lengths, uint32_t count) {
  Adapter* a = Find(adapter);
  if (!a || count == 0 || count > proto::kMaxBurst) return 0;
  std::vector<uint8_t> payload = {static_cast<uint8_t>(adapter)};
  uint32_t taken = 0;
  for (; taken < count; ++taken) {
    const uint32_t length = lengths[taken];
    if (!frames[taken] || length == 0 || length > proto::kMaxSendLength ||
        payload.size() + 2 + length > proto::kMaxMessageBody - 1) {
      break;
    }
    proto::PutLe16(payload, static_cast<uint16_t>(length));
    payload.insert(payload.end(), frames[taken], frames[taken] + length);
  }
  if (taken == 0) return 0;
  Reply reply;
  if (!Request(proto::kSendBurst, payload, &reply) || !reply.ok || reply.payload.size() != 4) {
    return 0;
  }
  const uint32_t sent = std::min(proto::GetLe32(reply.payload.data()), taken);
  for (uint32_t i = 0; i < sent; ++i) TapFrame(a->name.c_str(), frames[i], lengths[i], true);
  return sent;
}

bool HelperBackend::DroppedFrames(Handle adapter, FrameDrops* drops) {
  Adapter* a = Find(adapter);
  if (!a) return false;
  Reply reply;
  if (!Request(proto::kDrops, {static_cast<uint8_t>(adapter)}, &reply) || !reply.ok ||
      reply.payload.size() != 16) {
    return false;
  }
  drops->noReadPosted = proto::GetLe64(reply.payload.data());
  drops->ringFull = proto::GetLe64(reply.payload.data() + 8);
  drops->unread = a->unread.load(std::memory_order_relaxed);
  return true;
}

// Built on first use, which C++ makes thread-safe. Its destructor runs at normal exit and stops
// the helper.
HelperBackend& Instance() {
  static HelperBackend instance;
  return instance;
}

}  // namespace

std::string HelperPath() {
  const std::string self = SelfPath();
  for (const char* part : {"/src/", "/tests/"}) {
    const std::string inBuildTree = std::string(CORVA_BUILD_TREE) + part;
    // The trailing slash in each part makes this match whole directory names: a program under src/
    // qualifies, one under src-old/ does not.
    if (self.compare(0, inBuildTree.size(), inBuildTree) == 0) return CORVA_WIRE_BUILD_PATH;
  }
  const size_t slash = self.rfind('/');
  if (slash == std::string::npos) return std::string();
  // Keeps the slash, so /opt/x/bin/prog gives /opt/x/bin/ followed by the relative directory and
  // the helper's name. An unreadable own path gives an empty string above, and Start() then fails
  // to spawn.
  return self.substr(0, slash + 1) + CORVA_WIRE_FROM_BINDIR "/" + kHelperName;
}

Backend& HelperBackendInstance() {
  return Instance();
}

bool StartHelper() {
  return Instance().Start(false);
}

namespace {
// The losses CountHelperLossForTests counted.
std::atomic<uint64_t>& TestLosses() {
  static std::atomic<uint64_t> losses{0};
  return losses;
}
}  // namespace

uint64_t HelperLosses() {
  return Instance().Losses() + TestLosses().load(std::memory_order_acquire);
}

void CountHelperLossForTests() {
  TestLosses().fetch_add(1, std::memory_order_release);
}

}  // namespace corva::wirepkt
