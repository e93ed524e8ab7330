// The protocol between the front ends and corvalink-wire, the small helper
// that alone holds the raw-socket capability.
//
// A stream of messages over a local socket pair, in both directions. Each
// message is a 4-byte little-endian body length L (1..kMaxMessageBody) and L
// body bytes: a type byte, then the type's payload. Every payload length is
// checked against its type before anything in it is used.
//
// Requests (front end to helper), answered in order by one reply each:
//   kList                            -> kOk: per adapter, 1 length byte + name
//   kOpen     name (1..15 bytes)     -> kOk: adapter number (1), hardware address (6)
//   kClose    adapter (1)            -> kOk
//   kSetFilter adapter (1), value (4 LE): 0 = deliver nothing, else deliver
//             what the program accepts -> kOk
//   kSetProgram adapter (1), 1..kMaxProgram classic BPF instructions of 8
//             bytes (code 2 LE, jt 1, jf 1, k 4 LE) -> kOk once the kernel
//             has accepted it; kError kErrProgram when it refuses it, and the
//             program before stays
//   kSend     adapter (1), frame     -> kOk
//   kSendBurst adapter (1), then 1..kMaxBurst frames, each 2 bytes LE length +
//             bytes -> kOk: the number sent (4 LE), from the first; a frame
//             refused (as kSend would refuse it) ends the burst there
//   kDrops    adapter (1)            -> kOk: frames dropped since the opening
//             because no read was posted for them (8 LE), and because the
//             kernel's ring was full (8 LE)
// Any request may instead get kError: code (4 LE) and a text for people.
//
// Unanswered (front end to helper):
//   kReads    adapter (1), count (4 LE): the front end has posted `count` more
//             reads on the adapter. The helper hands on at most as many frames
//             as reads were posted (read credits, a window): a frame that
//             finds no credit is dropped and counted, and never crosses the
//             socket. An opening starts with no credit.
//
// Unasked (helper to front end), at any point between replies:
//   kFrames   adapter (1), then frames, each 2 bytes LE length + bytes. Only
//             frames of EtherType kManagementEtherType that arrived from the
//             wire, after the adapter's packet filter and program, each
//             against a read credit.
//   kClosed   adapter (1): no frame of the adapter's opening that kClose
//             ended follows (only where frames have a socket of their own).
//
// Frames may have a path of their own: when the helper's standard output is
// a stream socket, kFrames and kClosed go there, and the request socket
// carries only the replies, so that no reply waits behind frames. Otherwise
// everything goes back on the request socket, frames before the reply they
// were captured before.
#pragma once

#include <cstddef>
#include <cstdint>
#include <vector>

#include "frame/layout.h"

namespace corva::wirepkt::helper {

inline constexpr uint32_t kMaxMessageBody = 64 * 1024;
inline constexpr size_t kLengthPrefix = 4;
inline constexpr uint16_t kManagementEtherType = frame::kEtherType;
inline constexpr uint32_t kMinSendLength = frame::kMinFrame;  // Ethernet's minimum without the FCS
inline constexpr uint32_t kMaxSendLength = frame::kMaxFrame;  // and its maximum
inline constexpr uint32_t kMaxNameLength = 15;                // IFNAMSIZ - 1
inline constexpr uint32_t kMaxAdapters = 16;
inline constexpr uint32_t kMaxProgram = 256;
inline constexpr uint32_t kInstructionBytes = 8;
inline constexpr uint32_t kMaxBurst = 128;
// Read credits an adapter may hold at most: the link layer posts 512 reads.
inline constexpr uint32_t kMaxCredits = 4096;
inline constexpr size_t kMacLength = 6;

enum MessageType : uint8_t {
  kList = 0x01,
  kOpen = 0x02,
  kClose = 0x03,
  kSetFilter = 0x04,
  kSetProgram = 0x05,
  kSend = 0x06,
  kReads = 0x07,
  kSendBurst = 0x08,
  kDrops = 0x09,
  kOk = 0x81,
  kError = 0x82,
  kFrames = 0x83,
  kClosed = 0x84,
};

enum ErrorCode : uint32_t {
  kErrMalformed = 1,    // a length or field that does not fit the type
  kErrUnknown = 2,      // no such request
  kErrPermission = 3,   // the helper lacks its capability
  kErrNoAdapter = 4,    // the adapter number is not open
  kErrNotEthernet = 5,  // not an Ethernet interface (loopback, tunnel, missing)
  kErrEtherType = 6,    // a frame to send is not of the management EtherType
  kErrSource = 7,       // a frame to send is not from the adapter's own address
  kErrLength = 8,       // a frame to send is shorter or longer than Ethernet's
  kErrProgram = 9,      // the filter program does not pass validation, or the kernel refused it
  kErrFailed = 10,      // the system refused (too many adapters, send failed)
};

inline void PutLe16(std::vector<uint8_t>& out, uint16_t v) {
  const uint8_t bytes[2] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8)};
  out.insert(out.end(), bytes, bytes + 2);
}
inline void PutLe32(std::vector<uint8_t>& out, uint32_t v) {
  const uint8_t bytes[4] = {static_cast<uint8_t>(v), static_cast<uint8_t>(v >> 8),
                            static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 24)};
  out.insert(out.end(), bytes, bytes + 4);
}
inline void PutLe64(std::vector<uint8_t>& out, uint64_t v) {
  PutLe32(out, static_cast<uint32_t>(v));
  PutLe32(out, static_cast<uint32_t>(v >> 32));
}
inline uint16_t GetLe16(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
inline uint32_t GetLe32(const uint8_t* p) {
  return uint32_t{p[0]} | (uint32_t{p[1]} << 8) | (uint32_t{p[2]} << 16) | (uint32_t{p[3]} << 24);
}
inline uint64_t GetLe64(const uint8_t* p) {
  return uint64_t{GetLe32(p)} | (uint64_t{GetLe32(p + 4)} << 32);
}

// Appends one message: length prefix, type, payload.
void AppendMessage(std::vector<uint8_t>& out, MessageType type, const uint8_t* payload,
                   size_t length);

// Splits a byte stream into messages. Feed() takes what arrived; Next() hands
// out complete bodies one by one. A length prefix of 0 or above
// kMaxMessageBody breaks the stream for good (Broken()): nothing after it can
// be trusted to start a message.
class MessageReader {
 public:
  void Feed(const uint8_t* data, size_t length);
  // True with *body/*length pointing at the next complete body (valid until the
  // next Feed or Next); false when no whole message is buffered.
  bool Next(const uint8_t** body, size_t* length);
  bool Broken() const { return broken_; }

 private:
  std::vector<uint8_t> buffer_;
  size_t start_ = 0;
  bool broken_ = false;
};

}  // namespace corva::wirepkt::helper
