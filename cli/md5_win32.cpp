// MD5 by Windows' own CNG (bcrypt): nothing to carry along with the program.
#include "cli/file_record.h"

// windows.h before bcrypt.h, which takes its types from it.
#include <windows.h>
//
#include <bcrypt.h>

#include <algorithm>

namespace cli {

struct Md5::State {
  BCRYPT_ALG_HANDLE alg = nullptr;
  BCRYPT_HASH_HANDLE hash = nullptr;
};

Md5::Md5() : state_(new State) {
  if (BCryptOpenAlgorithmProvider(&state_->alg, BCRYPT_MD5_ALGORITHM, nullptr, 0) != 0) state_->alg = nullptr;
  if (state_->alg != nullptr && BCryptCreateHash(state_->alg, &state_->hash, nullptr, 0, nullptr, 0, 0) != 0) {
    state_->hash = nullptr;
  }
}

Md5::~Md5() {
  if (state_->hash != nullptr) BCryptDestroyHash(state_->hash);
  if (state_->alg != nullptr) BCryptCloseAlgorithmProvider(state_->alg, 0);
  delete state_;
}

void Md5::Add(const std::uint8_t* data, std::size_t n) {
  // BCryptHashData counts in 32 bits.
  while (n > 0 && state_->hash != nullptr) {
    const auto part = static_cast<ULONG>(std::min<std::size_t>(n, std::size_t{1} << 30));
    BCryptHashData(state_->hash, const_cast<PUCHAR>(data), part, 0);
    data += part;
    n -= part;
  }
}

std::string Md5::Hex() {
  std::uint8_t digest[16] = {};
  if (state_->hash != nullptr) BCryptFinishHash(state_->hash, digest, sizeof digest, 0);
  return HexOf(digest, sizeof digest);
}

}  // namespace cli
