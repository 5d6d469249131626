#pragma once
// SHA-256, the fingerprint the station gives a sound set's download image,
// so that a log line tells which bytes a module was given. Two forms,
// chosen by the build: OpenSSL's libcrypto on Linux (digest_posix.cpp) and
// the system's CNG on Windows (digest_win32.cpp).
#include <array>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

using Sha256Digest = std::array<uint8_t, 32>;

// A digest taken over bytes given piece by piece.
class Sha256 {
 public:
  Sha256();
  ~Sha256();
  Sha256(const Sha256&) = delete;
  Sha256& operator=(const Sha256&) = delete;

  void Update(const void* bytes, std::size_t count);
  // The digest of every byte given so far; nothing may be given after it.
  Sha256Digest Finish();

 private:
  struct State;
  std::unique_ptr<State> state_;
};

// 64 lower-case hex digits.
std::string Sha256Hex(const Sha256Digest& digest);
// The hex digest of bytes.
std::string Sha256Of(std::string_view bytes);
