// Byte layout of the powerline management frames (EtherType 0x887B).
//
// Offsets count from the first byte of the Ethernet frame. Every builder
// zero-fills its buffer before writing, so bytes not named here are zero.
// On receipt only the first entry is read, and `entryCount` is never tested.
// Header-only and dependency-free: the event log uses the parameter-block
// offsets too.
#pragma once

#include <cstddef>
#include <cstdint>

namespace corva::frame {

inline constexpr size_t kMacLength = 6;
inline constexpr size_t kMinFrame = 60;    // shorter frames are padded with zeros
inline constexpr size_t kMaxFrame = 1514;  // longer frames are refused
inline constexpr size_t kMaxReceived = 1500;

inline constexpr uint8_t kEtherTypeHi = 0x88;
inline constexpr uint8_t kEtherTypeLo = 0x7B;
inline constexpr uint16_t kEtherType = 0x887B;

// Common header.
inline constexpr size_t kDestination = 0;
inline constexpr size_t kSource = 6;
inline constexpr size_t kEtherTypeAt = 12;
inline constexpr size_t kEntryCount = 14;
inline constexpr size_t kEntryType = 15;
inline constexpr size_t kEntryLength = 16;
inline constexpr size_t kBody = 17;  // first body byte: selector, copy, kindByte, key number

// Entry types.
inline constexpr uint8_t kTypeKeyEntry = 4;
inline constexpr uint8_t kTypeStationQuery = 7;
inline constexpr uint8_t kTypeStationReply = 8;
inline constexpr uint8_t kTypeParameter = 25;   // request (length 15) and reply (length 51)
inline constexpr uint8_t kTypeStatistics = 26;  // request (kindByte 0x80) and reply (bit 7 clear)
inline constexpr uint8_t kTypeDeviceNotice = 30;
inline constexpr uint8_t kTypeModeEntry = 31;

// Entry lengths.
inline constexpr uint8_t kKeyEntryLength = 9;
inline constexpr uint8_t kParameterRequestLength = 15;
inline constexpr uint8_t kParameterReplyLength = 51;
inline constexpr uint8_t kStatisticsRequestLength = 187;
inline constexpr uint8_t kModeEntryLength = 3;

// Frame lengths as built.
inline constexpr size_t kStationQuerySize = 18;
inline constexpr size_t kParameterRequestSize = 32;
inline constexpr size_t kStatisticsRequestSize = 38;  // the monitor's form
inline constexpr size_t kProbeSize = 204;             // the start-up probe's form
inline constexpr size_t kKeyFrameSize = 32;
inline constexpr size_t kModeFrameSize = 20;

// ParameterRequest.
inline constexpr size_t kSelector = 17;
inline constexpr uint8_t kSelectorStored = 0;
inline constexpr uint8_t kSelectorWorking = 16;

// ParameterReply.
inline constexpr size_t kCopy = 17;
inline constexpr uint8_t kCopyStored = 1;   // "EEPROM"
inline constexpr uint8_t kCopyWorking = 2;  // "RAM"
inline constexpr size_t kBlock = 18;        // the 50-byte ParameterBlock
inline constexpr size_t kParameterReplySize = 68;

// ParameterBlock, offsets within the block (add kBlock for the frame).
inline constexpr size_t kBlockSize = 50;
inline constexpr size_t kBlockHead = 0;
inline constexpr size_t kBlockHeadSize = 6;
inline constexpr size_t kBlockKey0 = 6;
inline constexpr size_t kBlockKeyNumber = 14;
inline constexpr size_t kBlockKey1 = 15;
inline constexpr size_t kBlockMode = 23;  // three mode bytes, 23..25
inline constexpr size_t kKeySize = 8;

// StationReply: the body is the MAC of the device that relayed the reply.
inline constexpr uint8_t kStationReplyLength = 6;
inline constexpr size_t kRelay = 17;
inline constexpr size_t kStationReplySize = kMinFrame;  // 23 bytes, padded

// DeviceNotice, broadcast by a device on its own: a first byte, then its kind.
inline constexpr uint8_t kDeviceNoticeLength = 2;
inline constexpr size_t kNoticeFirst = 17;
inline constexpr size_t kNoticeKind = 18;
inline constexpr size_t kDeviceNoticeSize = kMinFrame;  // 19 bytes, padded

// Statistics request and reply.
inline constexpr size_t kKindByte = 17;
inline constexpr uint8_t kStatisticsRequestKind = 0x80;
inline constexpr uint8_t kKindReplyBit = 0x80;  // clear in a reply
inline constexpr uint8_t kKindMask = 0x7F;
inline constexpr size_t kStatisticsReplySize = 204;
inline constexpr uint8_t kStatisticsReplyLength = kStatisticsReplySize - kBody;
inline constexpr size_t kRecordCount = 18;  // records filled, as the device counts them
inline constexpr size_t kRateRecords = 24;  // first RateRecord
inline constexpr size_t kRateRecordSize = 12;
inline constexpr size_t kRateRecordCount = 15;
inline constexpr size_t kRateRecordMac = 0;
inline constexpr size_t kRateRecordValue = 6;   // 16-bit, least significant byte first
inline constexpr size_t kRateRecordValue2 = 8;  // the other direction's, read by nobody
static_assert(kRateRecords + kRateRecordSize * kRateRecordCount == 204);

// KeyFrame: a key entry, and a mode entry after it when the entry count is 2.
inline constexpr size_t kKeyNumber = 17;
inline constexpr size_t kKey = 18;
inline constexpr size_t kSecondEntryType = 26;
inline constexpr size_t kSecondEntryLength = 27;
inline constexpr size_t kKeyFrameMode = 28;
static_assert(kKey + kKeySize == kSecondEntryType);

// ModeFrame.
inline constexpr size_t kModeFrameMode = 17;

inline constexpr uint8_t kBroadcast[kMacLength] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF};

inline uint16_t ReadLe16(const uint8_t* p) {
  return static_cast<uint16_t>(p[0] | (p[1] << 8));
}
inline bool IsManagement(const uint8_t* f) {
  return f[kEtherTypeAt] == kEtherTypeHi && f[kEtherTypeAt + 1] == kEtherTypeLo;
}

}  // namespace corva::frame
