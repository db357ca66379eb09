#include "cli/file_record.h"

#include <xxhash.h>

#include <algorithm>
#include <nlohmann/json.hpp>

namespace cli {

std::string_view OutcomeCode(wav::Outcome outcome) {
  switch (outcome) {
    case wav::Outcome::Ok:
      return "ok";
    case wav::Outcome::CannotOpenInput:
      return "cannot-open-input";
    case wav::Outcome::NoFmtChunk:
      return "no-fmt-chunk";
    case wav::Outcome::UnsupportedInput:
      return "unsupported-input";
    case wav::Outcome::InputChanged:
      return "input-changed";
    case wav::Outcome::OutputIsInput:
      return "output-is-input";
    case wav::Outcome::OutputTooLarge:
      return "output-too-large";
    case wav::Outcome::OutputOpenFailed:
      return "output-open-failed";
    case wav::Outcome::ReadFailed:
      return "read-failed";
    case wav::Outcome::WriteFailed:
      return "write-failed";
    case wav::Outcome::NoMemory:
      return "no-memory";
    case wav::Outcome::FilterFailed:
      return "filter-failed";
    case wav::Outcome::Stopped:
      return "stopped";
    case wav::Outcome::NoDataChunk:
      return "no-data-chunk";
    case wav::Outcome::HeaderCutShort:
      return "header-cut-short";
  }
  return "failed";
}

bool IsUtf8(std::string_view s) {
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const std::size_t n = s.size();
  for (std::size_t i = 0; i < n;) {
    const unsigned c = p[i];
    if (c < 0x80) {
      ++i;
      continue;
    }
    // The length of the sequence, and the range its second byte must fall
    // in: no overlong forms, no surrogates, nothing past U+10FFFF.
    std::size_t len = 0;
    unsigned lo = 0x80, hi = 0xBF;
    if (c >= 0xC2 && c <= 0xDF) {
      len = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
      len = 3;
      if (c == 0xE0) lo = 0xA0;
      if (c == 0xED) hi = 0x9F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      len = 4;
      if (c == 0xF0) lo = 0x90;
      if (c == 0xF4) hi = 0x8F;
    } else {
      return false;
    }
    if (n - i < len || p[i + 1] < lo || p[i + 1] > hi) return false;
    for (std::size_t k = 2; k < len; ++k) {
      if (p[i + k] < 0x80 || p[i + k] > 0xBF) return false;
    }
    i += len;
  }
  return true;
}

std::string Base64(std::string_view s) {
  static const char kDigits[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  std::string out;
  out.reserve((s.size() + 2) / 3 * 4);
  for (std::size_t i = 0; i < s.size(); i += 3) {
    const std::size_t left = s.size() - i;
    const std::uint32_t v = (static_cast<std::uint32_t>(p[i]) << 16) |
                            (left > 1 ? static_cast<std::uint32_t>(p[i + 1]) << 8 : 0) | (left > 2 ? p[i + 2] : 0u);
    out += kDigits[(v >> 18) & 63];
    out += kDigits[(v >> 12) & 63];
    out += left > 1 ? kDigits[(v >> 6) & 63] : '=';
    out += left > 2 ? kDigits[v & 63] : '=';
  }
  return out;
}

namespace {

// A file name as JSON: the string itself where it is UTF-8, as ever, and
// otherwise {"bytes": BASE64} of its bytes (the form ripgrep gives such a
// path), so that every name can be told apart and rebuilt.
nlohmann::ordered_json NameJson(const std::string& name) {
  if (IsUtf8(name)) return name;
  return nlohmann::ordered_json{{"bytes", Base64(name)}};
}

}  // namespace

std::string JsonLine(const FileRecord& r) {
  using json = nlohmann::ordered_json;
  json j = {{"input", NameJson(r.input)}, {"output", NameJson(r.output)}, {"status", r.status}};
  if (!r.code.empty()) j["code"] = r.code;
  if (!r.message.empty()) j["message"] = r.message;
  if (!r.input_format.empty()) {
    j["input_format"] = r.input_format;
    j["output_format"] = r.output_format;
    j["input_rate"] = r.input_rate;
    j["output_rate"] = r.output_rate;
    j["channels"] = r.channels;
  }
  if (r.status == kConverted) {
    j["frames"] = r.frames;
    j["clipped"] = r.clipped;
    j["bytes"] = r.bytes;
    if (r.rf64) j["rf64"] = true;
  }
  j["seconds"] = static_cast<double>(static_cast<std::int64_t>(r.seconds * 1000 + 0.5)) / 1000;
  if (r.verified != Verification::NotAsked) j["verified"] = r.verified != Verification::Differed;
  if (!r.md5.empty()) j["md5"] = r.md5;
  // The names are UTF-8 by now; the message names a file as stderr does, with
  // U+FFFD where a byte of a name that is not UTF-8 does not fit.
  return j.dump(-1, ' ', false, json::error_handler_t::replace);
}

namespace {}  // namespace

// MD5 is nettle's on Linux (md5_nettle.cpp) and Windows' own CNG there
// (md5_win32.cpp): the one digest either way.
std::string Md5::HexOf(const std::uint8_t* digest, std::size_t n) {
  static const char kHex[] = "0123456789abcdef";
  std::string s;
  for (std::size_t i = 0; i < n; ++i) {
    s += kHex[digest[i] >> 4];
    s += kHex[digest[i] & 15];
  }
  return s;
}

struct Hash64::State {
  XXH3_state_t* xxh;
};

Hash64::Hash64() : state_(new State{XXH3_createState()}) { XXH3_64bits_reset(state_->xxh); }
Hash64::~Hash64() {
  XXH3_freeState(state_->xxh);
  delete state_;
}

void Hash64::Add(const std::uint8_t* data, std::size_t n) { XXH3_64bits_update(state_->xxh, data, n); }
std::uint64_t Hash64::Value() const { return XXH3_64bits_digest(state_->xxh); }

}  // namespace cli
