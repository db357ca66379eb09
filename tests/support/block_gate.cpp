#include "tests/support/block_gate.h"

#include <cstdio>
#include <cstdlib>

#ifdef _WIN32
#include <windows.h>

#include <atomic>
#include <memory>
#include <string>
#else
#include <fcntl.h>
#include <unistd.h>

#include <cerrno>
#endif

namespace testing_support {

#ifdef _WIN32

namespace {

std::wstring Wide(const char* text) {
  const int n = ::MultiByteToWideChar(CP_UTF8, 0, text, -1, nullptr, 0);
  std::wstring wide(static_cast<std::size_t>(n > 0 ? n : 1), L'\0');
  if (n > 0) ::MultiByteToWideChar(CP_UTF8, 0, text, -1, wide.data(), n);
  wide.resize(wide.size() - 1);
  return wide;
}

// The file's length, or -1 once it is gone.
long long LengthOf(const std::wstring& name) {
  WIN32_FILE_ATTRIBUTE_DATA data;
  if (!::GetFileAttributesExW(name.c_str(), GetFileExInfoStandard, &data)) return -1;
  return (static_cast<long long>(data.nFileSizeHigh) << 32) | data.nFileSizeLow;
}

}  // namespace

std::function<void()> BlockGateFromEnvironment() {
  const char* name = std::getenv("WAVWIDEN_BLOCK_GATE");
  if (name == nullptr) return {};
  const std::wstring file = Wide(name);
  if (LengthOf(file) < 0) {
    std::fprintf(stderr, "%s: no such gate\n", name);
    std::exit(125);
  }
  auto blocks = std::make_shared<std::atomic<long long>>(0);
  return [file, blocks] {
    const long long block = ++*blocks;
    for (;;) {
      const long long length = LengthOf(file);
      if (length < 0 || length >= block) return;  // open for good, or let by
      ::Sleep(2);
    }
  };
}

#else

std::function<void()> BlockGateFromEnvironment() {
  const char* name = std::getenv("WAVWIDEN_BLOCK_GATE");
  if (name == nullptr) return {};
  const int gate = ::open(name, O_RDONLY | O_CLOEXEC);
  if (gate < 0) {
    std::perror(name);
    std::exit(125);
  }
  return [gate] {
    for (;;) {
      char byte = 0;
      const ssize_t got = ::read(gate, &byte, 1);
      // A stop signal interrupts the wait; the gate still decides.
      if (got < 0 && errno == EINTR) continue;
      return;  // a byte: one block more; the end: open for good
    }
  };
}

#endif

}  // namespace testing_support
