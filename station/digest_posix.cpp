/*
 * Implements Sha256 over an OpenSSL digest context: the constructor initialises it, Update feeds
 * it, and Finish finalises it, after which it takes no more data.
 */
#include "station/digest.h"

#include <openssl/evp.h>

#include <new>

struct Sha256::State {
  EVP_MD_CTX* context = nullptr;
};

Sha256::Sha256() : state_(std::make_unique<State>()) {
  state_->context = EVP_MD_CTX_new();
  // Only a failed allocation fails here: SHA-256 is always there.
  if (!state_->context || EVP_DigestInit_ex(state_->context, EVP_sha256(), nullptr) != 1) throw std::bad_alloc();
}

Sha256::~Sha256() { EVP_MD_CTX_free(state_->context); }

void Sha256::Update(const void* bytes, std::size_t count) { EVP_DigestUpdate(state_->context, bytes, count); }

Sha256Digest Sha256::Finish() {
  Sha256Digest digest{};
  unsigned int length = 0;
  // SHA-256 yields 32 bytes, which fill the array exactly.
  EVP_DigestFinal_ex(state_->context, digest.data(), &length);
  return digest;
}
