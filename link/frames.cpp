/*
 * Builds, sends, receives and checks the link's frames, and searches the baud rates for a module
 * that answers. The Build and Check functions work on whole frames in memory, while SendPage and
 * ReceivePage handle a frame in parts on the port and keep the checksum as they go. No state is
 * held between calls, so keeping pages in order is up to the caller.
 */
#include "link/frames.h"

#include <cstring>

#include "link/uart.h"

uint8_t FrameSum(const uint8_t* bytes, std::size_t count) {
  // Only the low 8 bits are returned, so sums of separate parts can be added and cut to 8 bits
  // again.
  unsigned sum = 0;
  for (std::size_t i = 0; i < count; ++i) sum += bytes[i];
  return static_cast<uint8_t>(sum);
}

void BuildCommandFrame(uint16_t count, uint8_t frame[kCommandFrameBytes]) {
  frame[0] = kFrameSync0;
  frame[1] = kFrameSync1;
  frame[2] = kFrameCommand;
  frame[3] = static_cast<uint8_t>(count >> 8);
  frame[4] = static_cast<uint8_t>(count);
  // Covers the type and both count bytes: for count 300 (0x012C) it is 0x01 + 0x01 + 0x2C = 0x2E.
  frame[5] = FrameSum(frame + 2, 3);
}

void BuildPageFrame(uint8_t type, uint16_t page, const uint8_t data[kPageBytes], uint8_t frame[kPageFrameBytes]) {
  frame[0] = kFrameSync0;
  frame[1] = kFrameSync1;
  frame[2] = type;
  frame[3] = static_cast<uint8_t>(page >> 8);
  frame[4] = static_cast<uint8_t>(page);
  std::memcpy(frame + kPageFrameHeadBytes, data, kPageBytes);
  // 259 bytes are summed: the type, two page bytes and 256 of data.
  frame[kPageFrameBytes - 1] = FrameSum(frame + 2, kPageFrameBytes - 3);
}

PageFrameCheck CheckPageFrame(const uint8_t frame[kPageFrameBytes], uint8_t type, uint16_t page) {
  if (frame[0] != kFrameSync0 || frame[1] != kFrameSync1) return PageFrameCheck::BadSync;
  if (frame[2] != type) return PageFrameCheck::BadType;
  // Compared before the checksum, so a page number damaged on the line reports OtherPage.
  if (FramePage(frame) != page) return PageFrameCheck::OtherPage;
  if (FrameSum(frame + 2, kPageFrameBytes - 3) != frame[kPageFrameBytes - 1]) return PageFrameCheck::BadChecksum;
  return PageFrameCheck::Ok;
}

// The sessions pass the total pages to start a download, and 0 to have the module send its pages
// back.
bool SendCommand(UartPort& port, uint16_t count) {
  uint8_t frame[kCommandFrameBytes];
  BuildCommandFrame(count, frame);
  return port.Write(frame, kCommandFrameBytes) == static_cast<int>(kCommandFrameBytes);
}

bool SendPage(UartPort& port, uint16_t page, const uint8_t data[kPageBytes]) {
  const uint8_t head[kPageFrameHeadBytes] = {kFrameSync0, kFrameSync1, kFramePageToModule, static_cast<uint8_t>(page >> 8),
                                             static_cast<uint8_t>(page)};
  if (port.Write(head, kPageFrameHeadBytes) != static_cast<int>(kPageFrameHeadBytes)) return false;
  if (port.Write(data, kPageBytes) != static_cast<int>(kPageBytes)) return false;
  // Equals the sum over the joined bytes: parts of 0xF0 and 0x20 make 0x110, sent as 0x10.
  const uint8_t sum = static_cast<uint8_t>(FrameSum(head + 2, 3) + FrameSum(data, kPageBytes));
  return port.Write(&sum, 1) == 1;
}

namespace {

// One byte with up to ten reads of one byte (about a second of silence).
bool FetchByte(UartPort& port, uint8_t& byte) {
  for (int tries = 0; tries < kByteFetchTries; ++tries)
    if (port.Read(&byte, 1) == 1) return true;
  return false;
}

}  // namespace

bool ReceivePage(UartPort& port, uint16_t page, uint8_t buffer[kPageBytes]) {
  uint8_t head[kPageFrameHeadBytes];
  for (uint8_t& b : head)
    if (!FetchByte(port, b)) return false;
  if (head[0] != kFrameSync0 || head[1] != kFrameSync1 || head[2] != kFramePageFromModule || FramePage(head) != page)
    return false;
  // Starts from the head's share and grows past 8 bits, hence the cast before the final
  // comparison.
  unsigned sum = FrameSum(head + 2, 3);
  for (std::size_t i = 0; i < kPageBytes; ++i) {
    if (!FetchByte(port, buffer[i])) return false;
    sum += buffer[i];
  }
  uint8_t check = 0;
  return FetchByte(port, check) && check == static_cast<uint8_t>(sum);
}

// On success the port stays at the rate that answered; capacityCode is set only then.
int ProbeRates(UartPort& port, const int* rates, int count, int& capacityCode) {
  for (int i = 0; i < count; ++i) {
    if (!port.SetBaud(rates[i])) continue;
    // An answer is the one byte the probe brings on a quiet line: a byte
    // that was there before the probe went, or that has company after it,
    // is noise (a device sending on its own), however it reads.
    uint8_t noise[64];
    // Takes what already waits without lingering; the probe still goes out, but nothing at this
    // rate can count after noise.
    const bool quietBefore = port.Read(noise, static_cast<int>(sizeof noise), 0) == 0;
    const uint8_t probe = kProbeByte;
    port.Write(&probe, 1);
    uint8_t reply = 0;
    // The quiet wait comes last, so it is spent only on a plausible reply. 0xA3 passes the mask as
    // 0xA0 and gives capacity code 3.
    if (port.Read(&reply, 1) == 1 && IsProbeReply(reply) && quietBefore &&
        port.Read(noise, static_cast<int>(sizeof noise), kProbeQuietMs) == 0) {
      capacityCode = ProbeReplyCapacityCode(reply);
      return i;
    }
  }
  return -1;
}
