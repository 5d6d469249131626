/*
 * Implements Sha256 over Windows CNG, holding an algorithm provider and a hash object made from it
 * from construction to destruction.
 */
#include "station/digest.h"

#include <windows.h>
#include <bcrypt.h>

#include <new>

struct Sha256::State {
  BCRYPT_ALG_HANDLE algorithm = nullptr;
  BCRYPT_HASH_HANDLE hash = nullptr;
};

Sha256::Sha256() : state_(std::make_unique<State>()) {
  // Only a failed allocation fails here: SHA-256 is always there.
  if (BCryptOpenAlgorithmProvider(&state_->algorithm, BCRYPT_SHA256_ALGORITHM, nullptr, 0) < 0 ||
      BCryptCreateHash(state_->algorithm, &state_->hash, nullptr, 0, nullptr, 0, 0) < 0) {
    // A constructor that throws gets no destructor call, so an opened provider must be closed
    // here.
    if (state_->algorithm) BCryptCloseAlgorithmProvider(state_->algorithm, 0);
    throw std::bad_alloc();
  }
}

Sha256::~Sha256() {
  // The hash goes first, before the provider it was created from.
  BCryptDestroyHash(state_->hash);
  BCryptCloseAlgorithmProvider(state_->algorithm, 0);
}

void Sha256::Update(const void* bytes, std::size_t count) {
  // BCryptHashData takes a ULONG count: large spans go in pieces.
  const auto* at = static_cast<const unsigned char*>(bytes);
  while (count > 0) {
    // A count of 0x50000000 goes as 0x40000000, then 0x10000000; a count of zero makes no call.
    const ULONG piece = count > 0x40000000 ? 0x40000000 : static_cast<ULONG>(count);
    BCryptHashData(state_->hash, const_cast<PUCHAR>(at), piece, 0);
    at += piece;
    count -= piece;
  }
}

Sha256Digest Sha256::Finish() {
  Sha256Digest digest{};
  BCryptFinishHash(state_->hash, digest.data(), static_cast<ULONG>(digest.size()), 0);
  return digest;
}
