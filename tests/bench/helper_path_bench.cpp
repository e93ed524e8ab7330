// The receive path through corvalink-wire without the kernel: the helper's
// session batches captured frames into kFrames messages and writes them to a
// socket pair, as the helper does; on the other end, as the helper backend
// does, a reader thread splits the stream and hands each frame to the oldest
// posted read of its adapter, which the consumer posts again at once. Reports
// frames per second from capture to a completed read.
#include <sys/socket.h>
#include <unistd.h>

#include <benchmark/benchmark.h>
#include <atomic>
#include <cstring>
#include <thread>
#include <vector>

#include "frame/layout.h"
#include "wire/session.h"
#include "wirepkt/helper_protocol.h"
#include "wirepkt/read_queue.h"

namespace {

using namespace corva;
namespace proto = wirepkt::helper;

constexpr int kPosted = 512;          // reads the link layer keeps posted per adapter
constexpr int kFramesPerBlock = 128;  // about what a 1 ms ring block holds under a flood

// Ports that open one Ethernet adapter and send nothing.
class BenchPorts final : public wire::Ports {
 public:
  std::vector<std::string> List() override { return {"eth0"}; }
  uint32_t Open(int, const std::string&, uint8_t mac[6]) override {
    std::memset(mac, 2, 6);
    return 0;
  }
  void Close(int) override {}
  bool Install(int, const wirepkt::BpfInstruction*, uint32_t) override { return true; }
  bool Send(int, const uint8_t*, uint32_t) override { return true; }
  uint64_t NowMs() override { return 0; }
};

void WriteAll(int fd, const std::vector<uint8_t>& bytes) {
  size_t done = 0;
  while (done < bytes.size()) {
    const ssize_t n = write(fd, bytes.data() + done, bytes.size() - done);
    if (n <= 0) return;
    done += static_cast<size_t>(n);
  }
}

void BM_HelperReceivePath(benchmark::State& state) {
  const auto frameLength = static_cast<uint32_t>(state.range(0));
  int sv[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) {
    state.SkipWithError("socketpair");
    return;
  }
  BenchPorts ports;
  wire::Session session(ports);
  {  // open eth0 and let it deliver
    std::vector<uint8_t> requests;
    proto::AppendMessage(requests, proto::kOpen, reinterpret_cast<const uint8_t*>("eth0"), 4);
    const uint8_t filter[5] = {0, 0x20, 0, 0, 0};
    proto::AppendMessage(requests, proto::kSetFilter, filter, sizeof filter);
    session.Feed(requests.data(), requests.size());
    session.Output().clear();
  }
  std::vector<uint8_t> frameBytes(frameLength, 0);
  frameBytes[frame::kEtherTypeAt] = 0x88;
  frameBytes[frame::kEtherTypeAt + 1] = 0x7B;

  // The front end's side: the reader thread and the posted reads.
  static wirepkt::ReadQueue queue;
  queue.Reset();
  static wirepkt::ReadRecord records[kPosted];
  static uint32_t counts[kPosted];
  for (int i = 0; i < kPosted; ++i) {
    records[i].capacity = wirepkt::kReadFrameCapacity;
    queue.Post(&records[i], &counts[i], nullptr);
  }
  std::atomic<uint64_t> delivered{0};
  std::thread reader([&] {
    proto::MessageReader messages;
    std::vector<uint8_t> chunk(size_t{256} * 1024);
    int next = 0;
    for (;;) {
      const ssize_t n = read(sv[0], chunk.data(), chunk.size());
      if (n <= 0) break;
      messages.Feed(chunk.data(), static_cast<size_t>(n));
      const uint8_t* body = nullptr;
      size_t length = 0;
      while (messages.Next(&body, &length)) {
        for (size_t at = 2; at + 2 <= length;) {
          const uint16_t l = proto::GetLe16(body + at);
          at += 2;
          if (queue.Deliver(body + at, l) > 0) {
            queue.Post(&records[next], &counts[next], nullptr);  // the consumer posts again
            next = (next + 1) % kPosted;
            delivered.fetch_add(1, std::memory_order_relaxed);
          }
          at += l;
        }
      }
    }
  });

  uint64_t produced = 0;
  for (auto _ : state) {
    for (int i = 0; i < kFramesPerBlock; ++i) {
      session.Captured(0, frameBytes.data(), frameLength);
    }
    session.FlushFrames();
    WriteAll(sv[1], session.Output());
    session.Output().clear();
    produced += kFramesPerBlock;
  }
  shutdown(sv[1], SHUT_WR);
  reader.join();
  close(sv[0]);
  close(sv[1]);
  if (delivered.load() != produced) state.SkipWithError("frames lost on the way");
  state.SetItemsProcessed(static_cast<int64_t>(produced));
}
BENCHMARK(BM_HelperReceivePath)->Arg(60)->Arg(300)->Arg(1514)->UseRealTime();

}  // namespace

BENCHMARK_MAIN();
