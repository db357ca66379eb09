// MD5 by nettle.
#include <nettle/md5.h>

#include "cli/file_record.h"

namespace cli {

// Md5::Md5 allocates this block and ~Md5 frees it.
struct Md5::State {
  md5_ctx ctx;
};

Md5::Md5() : state_(new State) { md5_init(&state_->ctx); }
Md5::~Md5() { delete state_; }

void Md5::Add(const std::uint8_t* data, std::size_t n) { md5_update(&state_->ctx, n, data); }

std::string Md5::Hex() {
  std::uint8_t digest[MD5_DIGEST_SIZE];
  // md5_digest also starts the context over, so what is added afterwards belongs to a new sum.
  md5_digest(&state_->ctx, MD5_DIGEST_SIZE, digest);
  return HexOf(digest, sizeof digest);
}

}  // namespace cli
