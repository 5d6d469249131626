/*
 * Writes digests as hex, high nibble first, so byte 0x3A gives "3a"; Sha256Of hashes a whole
 * buffer in one call.
 */
#include "station/digest.h"

std::string Sha256Hex(const Sha256Digest& digest) {
  static constexpr char kDigits[] = "0123456789abcdef";
  std::string text;
  for (const uint8_t byte : digest) {
    text += kDigits[byte >> 4];
    text += kDigits[byte & 0x0F];
  }
  return text;
}

std::string Sha256Of(std::string_view bytes) {
  Sha256 sha;
  sha.Update(bytes.data(), bytes.size());
  return Sha256Hex(sha.Finish());
}
