// corva_flood: floods an Ethernet interface with powerline management frames,
// well-formed and malformed, as fast as the interface takes them (or at a
// given rate), for the flood test and scripts/bench_flood.sh.
//
//   corva_flood [--rate N|max] [--seconds S] [--to MAC] [--device MAC] IFACE
//
// The frames go out of IFACE through a raw packet socket, in batches, cycling
// through a fixed set built at start:
//   well-formed  station replies from 200 different stations, statistics
//                replies listing 15 of them, parameter replies of both copies
//                with intact and with blank blocks, device notices;
//   malformed    frames cut short inside the header, inside an entry and
//                inside a block, odd lengths up to 1514 bytes, unknown entry
//                types, wrong entry lengths, requests where replies belong,
//                frames whose source equals their destination, and frames of
//                another EtherType.
// --to is the destination of the replies (default FF:FF:FF:FF:FF:FF), --device
// the local device's address they come from (default 02:50:4c:00:00:01).
// Runs until S seconds have passed (default: until SIGINT or SIGTERM), then
// prints one line: "flood: sent=N seconds=T rate=R failed=F" (R in frames per
// second; F sends the kernel refused) and exits 0; bad usage exits 2, a socket
// that cannot be opened 1.
#include <arpa/inet.h>
#include <linux/if_packet.h>
#include <net/ethernet.h>
#include <net/if.h>
#include <signal.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "frame/build.h"
#include "frame/layout.h"
#include "frame/mac.h"

namespace {

namespace fl = corva::frame;
using Frame = std::vector<uint8_t>;
using Mac = uint8_t[fl::kMacLength];

constexpr int kExitUsage = 2;
constexpr int kExitSocket = 1;
constexpr int kStationPool = 200;
constexpr size_t kBatch = 64;
constexpr uint8_t kBlankByte = 0xFF;
constexpr uint8_t kNoticeFirstByte = 0x05;
constexpr uint8_t kDeviceKind = 2;
constexpr uint16_t kOtherEtherType = 0x0800;

volatile sig_atomic_t g_stop = 0;

void OnStop(int) {
  g_stop = 1;
}

void StationMac(int k, uint8_t* mac) {
  const uint8_t m[fl::kMacLength] = {
      0x02, 0x66, 0x00, 0x00, static_cast<uint8_t>(k >> 8), static_cast<uint8_t>(k)};
  std::memcpy(mac, m, sizeof m);
}

Frame Header(size_t size, const uint8_t* to, const uint8_t* from, uint8_t type, uint8_t length) {
  // Built whole, then cut: some frames end inside their own header.
  Frame f(std::max(size, fl::kBody), 0);
  fl::WriteHeader(f.data(), from, to, 1, type, length);
  f.resize(size);
  return f;
}

Frame StatisticsReply(const uint8_t* to, const uint8_t* device, int first, uint8_t kind) {
  Frame f = Header(fl::kStatisticsReplySize, to, device, fl::kTypeStatistics,
                   static_cast<uint8_t>(fl::kStatisticsReplySize - fl::kBody));
  f[fl::kKindByte] = kind;
  for (size_t j = 0; j < fl::kRateRecordCount; ++j) {
    uint8_t* record = &f[fl::kRateRecords + fl::kRateRecordSize * j];
    StationMac((first + static_cast<int>(j)) % kStationPool, record + fl::kRateRecordMac);
    const uint16_t value = static_cast<uint16_t>(40 + 25 * j + static_cast<size_t>(first));
    record[fl::kRateRecordValue] = static_cast<uint8_t>(value);
    record[fl::kRateRecordValue + 1] = static_cast<uint8_t>(value >> 8);
  }
  return f;
}

Frame ParameterReply(const uint8_t* to, const uint8_t* device, uint8_t copy, bool blank) {
  uint8_t block[fl::kBlockSize];
  for (size_t i = 0; i < fl::kBlockSize; ++i) {
    block[i] = blank ? kBlankByte : static_cast<uint8_t>(i * 7 + copy);
  }
  Frame f(fl::kParameterReplySize, 0);
  fl::BuildParameterReply(f, device, to, copy, block);
  return f;
}

// The frames sent, in order; the flood cycles through them.
std::vector<Frame> BuildFrames(const uint8_t* to, const uint8_t* device) {
  std::vector<Frame> frames;
  uint8_t station[fl::kMacLength];
  for (int round = 0; round < kStationPool / 10; ++round) {
    // Well-formed.
    for (int k = round * 10; k < round * 10 + 10; ++k) {
      StationMac(k, station);
      Frame f(fl::kStationReplySize, 0);
      fl::BuildStationReply(f, station, to, device);
      frames.push_back(f);
    }
    frames.push_back(StatisticsReply(to, device, round * 10, kDeviceKind));
    frames.push_back(ParameterReply(to, device, fl::kCopyStored, false));
    frames.push_back(ParameterReply(to, device, fl::kCopyWorking, false));
    frames.push_back(ParameterReply(to, device, fl::kCopyStored, true));
    frames.push_back(ParameterReply(to, device, fl::kCopyWorking, true));
    Frame notice(fl::kDeviceNoticeSize, 0);
    fl::BuildDeviceNotice(notice, device, kNoticeFirstByte, kDeviceKind);
    frames.push_back(notice);

    // Malformed: cut inside the header, inside an entry, inside a block.
    for (const size_t size : {size_t{14}, size_t{15}, size_t{16}, size_t{17}}) {
      frames.push_back(Header(size, to, device, fl::kTypeStatistics, 0));
    }
    Frame cut = ParameterReply(to, device, fl::kCopyStored, round % 2 == 0);
    cut.resize(fl::kBlock + 3 + static_cast<size_t>(round));
    frames.push_back(cut);
    Frame cutStatistics = StatisticsReply(to, device, round, kDeviceKind);
    cutStatistics.resize(fl::kRateRecords + 5 + static_cast<size_t>(round) * 7);
    frames.push_back(cutStatistics);
    // Unknown entry types and odd lengths up to the largest frame.
    const size_t odd = 61 + static_cast<size_t>(round) * 73;
    for (const uint8_t type : {uint8_t{0}, uint8_t{0xFF}, static_cast<uint8_t>(round * 13)}) {
      Frame f = Header(odd, to, device, type, static_cast<uint8_t>(odd));
      for (size_t i = fl::kBody; i < f.size(); ++i)
        f[i] = static_cast<uint8_t>(i * 31 + static_cast<size_t>(round));
      frames.push_back(f);
    }
    frames.push_back(Header(fl::kMaxFrame, to, device, fl::kTypeStationReply, 0xFF));
    // Wrong entry lengths, and a request where a reply belongs.
    Frame shortBlock = ParameterReply(to, device, fl::kCopyStored, false);
    shortBlock[fl::kEntryLength] = fl::kParameterReplyLength - 1;
    frames.push_back(shortBlock);
    frames.push_back(StatisticsReply(to, device, round, fl::kStatisticsRequestKind));
    // Source equal to destination: what the local device's own answers look like.
    StationMac(kStationPool + round, station);
    frames.push_back(Header(fl::kMinFrame, station, station, static_cast<uint8_t>(round), 1));
    // Another EtherType: the receive filter keeps it out.
    Frame other = Header(fl::kMinFrame, to, device, fl::kTypeStationReply, fl::kStationReplyLength);
    other[fl::kEtherTypeAt] = static_cast<uint8_t>(kOtherEtherType >> 8);
    other[fl::kEtherTypeAt + 1] = static_cast<uint8_t>(kOtherEtherType & 0xFF);
    frames.push_back(other);
  }
  return frames;
}

double NowSeconds() {
  using namespace std::chrono;
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}

void Usage(FILE* out) {
  std::fputs(
      "usage: corva_flood [--rate N|max] [--seconds S] [--to MAC] [--device MAC] IFACE\n"
      "Floods IFACE with well-formed and malformed powerline management frames.\n",
      out);
}

}  // namespace

int main(int argc, char** argv) {
  double rate = 0;  // 0: as fast as possible
  double seconds = 0;
  uint8_t to[fl::kMacLength];
  std::memcpy(to, fl::kBroadcast, sizeof to);
  uint8_t device[fl::kMacLength] = {0x02, 0x50, 0x4C, 0x00, 0x00, 0x01};
  std::string ifname;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    const bool hasValue = i + 1 < argc;
    if (a == "--rate" && hasValue) {
      const std::string v = argv[++i];
      rate = v == "max" ? 0 : std::atof(v.c_str());
      if (v != "max" && rate <= 0) {
        std::fprintf(stderr, "corva_flood: bad rate %s\n", v.c_str());
        return kExitUsage;
      }
    } else if (a == "--seconds" && hasValue) {
      seconds = std::atof(argv[++i]);
    } else if (a == "--to" && hasValue) {
      if (!fl::ParseMac(argv[++i], to)) {
        std::fprintf(stderr, "corva_flood: bad address %s\n", argv[i]);
        return kExitUsage;
      }
    } else if (a == "--device" && hasValue) {
      if (!fl::ParseMac(argv[++i], device)) {
        std::fprintf(stderr, "corva_flood: bad address %s\n", argv[i]);
        return kExitUsage;
      }
    } else if (a == "--help" || a == "-h") {
      Usage(stdout);
      return 0;
    } else if (ifname.empty() && !a.empty() && a[0] != '-') {
      ifname = a;
    } else {
      Usage(stderr);
      return kExitUsage;
    }
  }
  if (ifname.empty()) {
    Usage(stderr);
    return kExitUsage;
  }

  const unsigned index = if_nametoindex(ifname.c_str());
  // Protocol 0: the socket only sends.
  const int fd = index ? socket(AF_PACKET, SOCK_RAW | SOCK_CLOEXEC, 0) : -1;
  sockaddr_ll address{};
  address.sll_family = AF_PACKET;
  address.sll_ifindex = static_cast<int>(index);
  if (fd < 0 || bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    std::fprintf(stderr, "corva_flood: %s: %s\n", ifname.c_str(), std::strerror(errno));
    return kExitSocket;
  }

  struct sigaction stop {};
  stop.sa_handler = OnStop;
  sigemptyset(&stop.sa_mask);
  sigaction(SIGINT, &stop, nullptr);
  sigaction(SIGTERM, &stop, nullptr);

  std::vector<Frame> frames = BuildFrames(to, device);
  std::vector<iovec> iov(frames.size());
  std::vector<mmsghdr> messages(frames.size());
  for (size_t i = 0; i < frames.size(); ++i) {
    iov[i] = {frames[i].data(), frames[i].size()};
    messages[i] = {};
    messages[i].msg_hdr.msg_iov = &iov[i];
    messages[i].msg_hdr.msg_iovlen = 1;
  }

  std::printf("flood: %zu different frames on %s, %s\n", frames.size(), ifname.c_str(),
              rate > 0 ? (std::to_string(static_cast<long>(rate)) + " frames/s").c_str()
                       : "as fast as possible");
  std::fflush(stdout);

  const double start = NowSeconds();
  unsigned long long sent = 0;
  unsigned long long failed = 0;
  size_t next = 0;
  while (!g_stop) {
    const double now = NowSeconds();
    if (seconds > 0 && now - start >= seconds) break;
    size_t batch = std::min(kBatch, frames.size() - next);
    if (rate > 0) {
      // Stay on the schedule: frame n leaves at start + n / rate.
      const double due = start + static_cast<double>(sent + failed) / rate;
      if (due > now) {
        const double wait = due - now;
        timespec ts{static_cast<time_t>(wait),
                    static_cast<long>((wait - static_cast<time_t>(wait)) * 1e9)};
        nanosleep(&ts, nullptr);
        continue;
      }
      batch = 1;
    }
    const int n = sendmmsg(fd, &messages[next], static_cast<unsigned>(batch), 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      ++failed;  // the frame at `next` was refused (ENOBUFS, ENETDOWN...): skip it
      next = (next + 1) % frames.size();
      continue;
    }
    sent += static_cast<unsigned>(n);
    next = (next + static_cast<size_t>(n)) % frames.size();
  }
  const double elapsed = NowSeconds() - start;
  std::printf("flood: sent=%llu seconds=%.3f rate=%.0f failed=%llu\n", sent, elapsed,
              elapsed > 0 ? static_cast<double>(sent) / elapsed : 0.0, failed);
  close(fd);
  return 0;
}
