// A write shim for the tests of --verify, loaded with LD_PRELOAD: it flips
// one bit of what the program writes at one offset of a file whose path ends
// in a given suffix, in every write(2) and pwrite(2) that covers the offset,
// as a disk or a driver that damages one byte would. The bytes handed to the
// write are left alone; only what reaches the file differs.
//
//   WAVWIDEN_FLIP=<suffix>:<offset>:<bit>

#include <dlfcn.h>
#include <fcntl.h>
#include <sys/types.h>
#include <unistd.h>

#include <climits>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

namespace {

struct Target {
  bool set = false;
  std::string suffix;
  long long at = 0;
  int bit = 0;
};

const Target& Wanted() {
  static const Target target = [] {
    Target t;
    const char* v = std::getenv("WAVWIDEN_FLIP");
    if (v == nullptr) return t;
    const std::string s = v;
    const std::size_t a = s.find(':');
    const std::size_t b = s.find(':', a + 1);
    if (a == std::string::npos || b == std::string::npos) return t;
    t.suffix = s.substr(0, a);
    t.at = std::atoll(s.substr(a + 1, b - a - 1).c_str());
    t.bit = std::atoi(s.substr(b + 1).c_str()) & 7;
    t.set = true;
    return t;
  }();
  return target;
}

// Whether a write of n bytes at `from` of fd reaches the byte to damage.
bool Covers(int fd, long long from, std::size_t n) {
  const Target& t = Wanted();
  if (!t.set || from < 0 || t.at < from || t.at >= from + static_cast<long long>(n)) return false;
  char link[64];
  char path[PATH_MAX];
  std::snprintf(link, sizeof link, "/proc/self/fd/%d", fd);
  const ssize_t len = ::readlink(link, path, sizeof path - 1);
  if (len <= 0) return false;
  const std::string name(path, static_cast<std::size_t>(len));
  return name.size() >= t.suffix.size() && name.compare(name.size() - t.suffix.size(), t.suffix.size(), t.suffix) == 0;
}

std::vector<unsigned char> Damaged(const void* buf, std::size_t n, long long from) {
  const auto* p = static_cast<const unsigned char*>(buf);
  std::vector<unsigned char> copy(p, p + n);
  copy[static_cast<std::size_t>(Wanted().at - from)] ^= static_cast<unsigned char>(1u << Wanted().bit);
  return copy;
}

template <typename Fn>
Fn Real(const char* name) {
  return reinterpret_cast<Fn>(::dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" {

ssize_t write(int fd, const void* buf, size_t n) {
  static const auto real = Real<ssize_t (*)(int, const void*, size_t)>("write");
  if (Wanted().set) {
    const off_t at = ::lseek(fd, 0, SEEK_CUR);
    if (Covers(fd, at, n)) return real(fd, Damaged(buf, n, at).data(), n);
  }
  return real(fd, buf, n);
}

ssize_t pwrite(int fd, const void* buf, size_t n, off_t at) {
  static const auto real = Real<ssize_t (*)(int, const void*, size_t, off_t)>("pwrite");
  if (Covers(fd, at, n)) return real(fd, Damaged(buf, n, at).data(), n, at);
  return real(fd, buf, n, at);
}

ssize_t pwrite64(int fd, const void* buf, size_t n, off64_t at) {
  static const auto real = Real<ssize_t (*)(int, const void*, size_t, off64_t)>("pwrite64");
  if (Covers(fd, at, n)) return real(fd, Damaged(buf, n, at).data(), n, at);
  return real(fd, buf, n, at);
}

}  // extern "C"
