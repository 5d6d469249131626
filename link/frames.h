#pragma once
// The frames of the module link: the command frame, page frames in both
// directions, and the one-byte probe with its reply. Counts and page
// numbers travel high byte first; every checksum is the 8-bit sum of the
// bytes from the type byte up to the byte before it (the 0x55 0xAA sync
// pair is never summed).
#include <cstddef>
#include <cstdint>

class UartPort;

inline constexpr std::size_t kPageBytes = 256;
inline constexpr std::size_t kCommandFrameBytes = 6;
inline constexpr std::size_t kPageFrameHeadBytes = 5;
inline constexpr std::size_t kPageFrameBytes = kPageFrameHeadBytes + kPageBytes + 1;  // 262

inline constexpr uint8_t kFrameSync0 = 0x55;
inline constexpr uint8_t kFrameSync1 = 0xAA;
inline constexpr uint8_t kFrameCommand = 0x01;
inline constexpr uint8_t kFramePageToModule = 0x02;
inline constexpr uint8_t kFramePageFromModule = 0x03;

inline constexpr uint8_t kProbeByte = 0x5A;
// A reply is 0xA0 | k, k the capacity code: the module holds 2^k Mbit.
inline constexpr uint8_t kProbeReplyMark = 0xA0;
inline constexpr uint8_t kProbeReplyMask = 0xF8;

// Tries of one byte fetch in ReceivePage, each a read of up to 100 ms.
inline constexpr int kByteFetchTries = 10;

inline bool IsProbeReply(uint8_t byte) { return (byte & kProbeReplyMask) == kProbeReplyMark; }
inline int ProbeReplyCapacityCode(uint8_t byte) { return byte & static_cast<uint8_t>(~kProbeReplyMask); }

// 8-bit sum of count bytes.
uint8_t FrameSum(const uint8_t* bytes, std::size_t count);

// The six bytes of the command frame for count.
void BuildCommandFrame(uint16_t count, uint8_t frame[kCommandFrameBytes]);

// A whole page frame of the given type for page, with its checksum.
void BuildPageFrame(uint8_t type, uint16_t page, const uint8_t data[kPageBytes], uint8_t frame[kPageFrameBytes]);

// How a received page frame compares with what was expected.
enum class PageFrameCheck { Ok, BadSync, BadType, OtherPage, BadChecksum };
// Checks a whole frame: sync, type, page number, checksum, in that order.
PageFrameCheck CheckPageFrame(const uint8_t frame[kPageFrameBytes], uint8_t type, uint16_t page);
// The page number a frame carries.
inline uint16_t FramePage(const uint8_t* frame) { return static_cast<uint16_t>(frame[3] << 8 | frame[4]); }

// Writes the command frame for count with one write. True exactly when all
// six bytes were written.
bool SendCommand(UartPort& port, uint16_t count);

// Sends one page frame of type 0x02 as three writes (head, data, checksum);
// a short write of any part stops it there. True when all 262 bytes went.
bool SendPage(UartPort& port, uint16_t page, const uint8_t data[kPageBytes]);

// Receives one page frame of type 0x03 that must carry page into buffer.
// Each byte is fetched with up to ten reads of one byte; the head is judged
// only once all five head bytes are in, and nothing more is read after a
// wrong head. On a bad checksum buffer already holds the received data.
bool ReceivePage(UartPort& port, uint16_t page, uint8_t buffer[kPageBytes]);

// How long the line must stay quiet after a probe's answer for the answer
// to count, in milliseconds: longer than a USB adapter holds received bytes
// back (16 ms), so that noise following the answer shows within it.
inline constexpr int kProbeQuietMs = 20;

// The link test's search on the open port: at each rate in turn (a rate the
// port refuses is skipped) one probe byte out and one read of one byte in;
// the first reply wins and faster rates are not tried. A reply counts only
// alone: nothing waiting before the probe went, nothing more within
// kProbeQuietMs after it. Returns the index of the rate that answered, with
// its capacity code, or -1.
int ProbeRates(UartPort& port, const int* rates, int count, int& capacityCode);
