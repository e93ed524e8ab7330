#include "link/requests.h"

#include "link/adapters.h"
#include "platform/clock.h"

namespace corva::link {

int Link::SendStationQuery(int adapter, const uint8_t* source, const uint8_t* destination) {
  uint8_t f[frame::kStationQuerySize];
  if (adapter >= 0 && adapter < kMaxAdapters) lastQueryMs_[adapter] = platform::TickMs();
  return SendFrame(adapter, f,
                   static_cast<uint16_t>(frame::BuildStationQuery(f, source, destination)));
}

int Link::SendStatisticsRequest(int adapter, const uint8_t* source, const uint8_t* destination) {
  uint8_t f[frame::kStatisticsRequestSize];
  statsAsked_[adapter] = true;
  return SendFrame(adapter, f,
                   static_cast<uint16_t>(frame::BuildStatisticsRequest(f, source, destination)));
}

int Link::SendParameterRequest(int adapter, const uint8_t* source, const uint8_t* destination,
                               int selector) {
  uint8_t f[frame::kParameterRequestSize];
  return SendFrame(
      adapter, f,
      static_cast<uint16_t>(frame::BuildParameterRequest(f, source, destination, selector)));
}

int Link::SendModeFrame(int adapter, const uint8_t* source, const uint8_t* destination, int mode1,
                        int mode2, int mode3) {
  uint8_t f[frame::kModeFrameSize];
  return SendFrame(
      adapter, f,
      static_cast<uint16_t>(frame::BuildModeFrame(f, source, destination, mode1, mode2, mode3)));
}

}  // namespace corva::link
