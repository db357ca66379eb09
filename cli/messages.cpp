/*
 * Puts the outcomes and notes of a conversion into the one-line texts a user reads, most of them
 * translated through _. Cause chooses by outcome and leaves an unsupported input to
 * UnsupportedCause, which describes the samples through SamplesOf. For an input that may be no WAV
 * file at all, NotWaveOf judges its first bytes by WhatItIs, and the kind it returns goes with
 * RiffForm's text into NotWaveCause. LeftOutCause and KeptLine do the same for metadata chunks.
 * Nothing is remembered between calls: header fields, first bytes and error numbers all come in as
 * arguments.
 */
#include "cli/messages.h"

#include <algorithm>
#include <cstring>
#include <string_view>

#include "cli/language.h"
#include "cli/terminal.h"
#include "wav/header_reader.h"

namespace cli {

namespace {

// What an input's samples are, for a refusal.
std::string SamplesOf(const wav::WaveState& state) {
  const std::uint16_t tag = wav::FormatTag(state);
  const int bits = state.NBit;
  // NBlock counts the bytes of one frame over all channels, so the division gives the bytes a
  // single sample takes: 8 / 2 = 4, and PCM of 24 bits then reads "24-bit samples in 4-byte
  // words". With no channel the width is 0 rather than a division by zero.
  const int bytes = state.Channel > 0 ? state.NBlock / state.Channel : 0;
  switch (tag) {
    case wav::kTagPcm:
      if (bits == 8 * bytes) return Format(_("%d-bit integer samples"), bits);
      return Format(_("%d-bit samples in %d-byte words"), bits, bytes);
    case wav::kTagFloat:
      if (bits == 8 * bytes) return Format(_("%d-bit float samples"), bits);
      return Format(_("%d-bit float samples in %d-byte words"), bits, bytes);
    case wav::kTagALaw:
      return _("A-law samples (format tag 6)");
    case wav::kTagMuLaw:
      return _("µ-law samples (format tag 7)");
    case wav::kTagExtensible:
      return _("samples of an extensible format whose subformat is not PCM or float");
    default:
      break;
  }
  // A tag with a name here is shown with both name and number, another by its number alone. The
  // number is printed in decimal: 0x0055 comes out as 85.
  const char* name = nullptr;
  if (tag == 0x0002) name = "MS ADPCM";
  if (tag == 0x0011) name = "IMA ADPCM";
  if (tag == 0x0031) name = "GSM 6.10";
  if (tag == 0x0050) name = "MPEG";
  if (tag == 0x0055) name = "MP3";
  if (name != nullptr) return Format(_("compressed samples (%s, format tag %d)"), name, tag);
  return Format(_("compressed samples (format tag %d)"), tag);
}

std::string UnsupportedCause(const wav::WaveState& state) {
  if (!state.RiffFound) return _("not a WAV file: no RIFF header");
  // The header's counts are unsigned: 65535 channels are not -1, and a frame
  // of more than 32767 bytes (20000 16-bit channels) is past what is read.
  if (state.Channel <= 0 || state.NBlock < 0) {
    return Format(_("cannot convert a WAV file of %d channels"),
                  static_cast<int>(static_cast<std::uint16_t>(state.Channel)));
  }
  // Samples the command line reads, refused by the mode: the filtered half
  // rate writes 16- and 24-bit words only.
  if (wav::InputFormat(state, wav::InputRule::Every) != wav::SampleFormat::Unsupported) {
    return Format(_("--half=filter takes 16- and 24-bit integer samples, not %s"), SamplesOf(state).c_str());
  }
  return Format(_("cannot convert %s"), SamplesOf(state).c_str());
}

}  // namespace

std::string Cause(wav::Outcome outcome, Stage stage, const std::string& output, const wav::WaveState& state) {
  using wav::Outcome;
  // The stage changes the words of two outcomes, a failed open and a missing "fmt " chunk: at the
  // run the input has been read once already, so the text speaks of the second reading.
  const bool again = stage == Stage::Run;
  switch (outcome) {
    case Outcome::Ok:
      return {};
    case Outcome::CannotOpenInput:
      return again ? _("cannot open the input again") : _("cannot open the input");
    case Outcome::NoFmtChunk:
      if (again) return _("the input's header could not be read again");
      return Format(_("no \"fmt \" chunk within the first %d bytes: not a WAV file"), wav::kScanBound);
    case Outcome::UnsupportedInput:
      return UnsupportedCause(state);
    case Outcome::InputChanged:
      return _("the input's format changed while it was being converted");
    case Outcome::OutputIsInput:
      return Format(_("the output %s is the input itself"), output.c_str());
    case Outcome::OutputTooLarge:
      return _("the output would pass the 4 GiB limit of a WAV file");
    case Outcome::OutputOpenFailed:
      return Format(_("cannot create the output %s"), output.c_str());
    case Outcome::ReadFailed:
      return _("reading the input failed");
    case Outcome::WriteFailed:
      return Format(_("writing the output %s failed"), output.c_str());
    case Outcome::NoMemory:
      return _("out of memory");
    case Outcome::FilterFailed:
      return _("the low-pass filter failed");
    case Outcome::Stopped:
      return Format(_("stopped: %s holds only the part converted before the stop, as a valid WAV file"),
                    output.c_str());
    case Outcome::NoDataChunk:
      return _("no \"data\" chunk behind the \"fmt \" chunk: no samples to convert");
    case Outcome::HeaderCutShort:
      return _("the input ends inside its header, before its samples: it was cut short");
  }
  // Stands behind the switch instead of in a default, so that a compiler warning about unhandled
  // enum values can still point at an Outcome without words.
  return _("failed");
}

NotWaveKind WhatItIs(std::span<const std::uint8_t> head) {
  // The length is tested before any byte is compared: a head of 5 bytes can match "RIFF" at 0, but
  // not "WAVE" at 8, which needs 12.
  const auto is = [&](std::size_t at, std::string_view tag) {
    return head.size() >= at + tag.size() && std::equal(tag.begin(), tag.end(), head.begin() + at);
  };
  if (head.empty()) return NotWaveKind::Empty;
  // RF64 and BW64 are the RIFF form with 64-bit sizes.
  if (!is(0, "RIFF") && !is(0, "RF64") && !is(0, "BW64")) return NotWaveKind::NotRiff;
  if (!is(8, "WAVE")) return NotWaveKind::NotWave;
  // Wherever the walk found it, by the chunks' sizes or by its scan, a
  // "fmt " it took is in these bytes.
  const std::string_view fmt = "fmt ";
  // The match at offset 8 has shown that head holds at least 12 bytes, so begin() + 12 is at most
  // its end.
  if (std::search(head.begin() + 12, head.end(), fmt.begin(), fmt.end()) == head.end()) return NotWaveKind::NoFmt;
  return NotWaveKind::Wave;
}

NotWaveKind NotWaveOf(wav::Outcome outcome, std::span<const std::uint8_t> head) {
  const NotWaveKind kind = WhatItIs(head);
  // The walk's own words where it scanned its whole bound for a "fmt ".
  if (kind == NotWaveKind::NoFmt && outcome == wav::Outcome::NoFmtChunk) return NotWaveKind::Wave;
  return kind;
}

std::string RiffForm(std::span<const std::uint8_t> head) {
  // The id takes bytes 0 to 3, the size 4 to 7 and the form 8 to 11, so a shorter head has no
  // whole form.
  if (head.size() < 12) return {};
  return std::string(reinterpret_cast<const char*>(head.data()) + 8, 4);
}

std::string NotWaveCause(NotWaveKind kind, const std::string& form) {
  switch (kind) {
    case NotWaveKind::Empty:
      return _("the input is empty, not a WAV file");
    case NotWaveKind::NotRiff:
      return _("not a RIFF/WAVE file");
    case NotWaveKind::NotWave:
      if (form.empty()) return _("a RIFF file too short to say its form, not WAVE");
      // The form is four raw bytes of the input, hence EscapeName before it goes into a message.
      return Format(_("a RIFF file of the form \"%s\", not WAVE"), EscapeName(form).c_str());
    case NotWaveKind::NoFmt:
      return _("a WAVE file without a \"fmt \" chunk");
    case NotWaveKind::Wave:
      break;
  }
  // Wave has no text here; the empty string leaves the wording to Cause.
  return {};
}

std::string LeftOutCause(const convert::ChunkNote& note) {
  using Kind = convert::ChunkNote::Kind;
  const auto count = static_cast<unsigned long long>(note.count);
  const auto bytes = static_cast<unsigned long long>(note.bytes);
  // A chunk's id is four bytes of the input, which may be anything.
  const std::string id = EscapeLine(note.id);
  // UnreachedBefore and AfterStream stand for a group of chunks and print its count; PastTheEnd
  // and TooLargeToHold name one chunk by its id and bytes.
  switch (note.kind) {
    case Kind::UnreachedBefore:
      return Format(_("left out %llu chunks before the samples: their sizes do not lead to the samples"), count);
    case Kind::PastTheEnd:
      return Format(_("left out %s (%llu bytes, after the samples): it runs past the end of the input"), id.c_str(),
                    bytes);
    case Kind::TooLargeToHold:
      return Format(_("left out %s (%llu bytes, before the samples): a stream's chunk of more than %u MiB is not held"),
                    id.c_str(), bytes, static_cast<unsigned>(note.limit_mib));
    case Kind::AfterStream:
      return Format(_("left out %llu chunks after the samples: a stream's reader plays to its end"), count);
    case Kind::Kept:
      break;
  }
  return {};
}

std::string KeptLine(const convert::ChunkNote& note) {
  // Joined without _, so this line is English in every language. The closing bracket comes last to
  // take in the rate: "kept LIST (26 bytes, before the samples, positions scaled to 48000 Hz)".
  std::string line = "kept " + EscapeLine(note.id) + " (" + std::to_string(note.bytes) + " bytes, " +
                     (note.behind ? "after the samples" : "before the samples");
  if (note.scaled) line += ", positions scaled to " + std::to_string(note.scaled_to) + " Hz";
  return line + ")";
}

std::string WithError(const std::string& cause, int error) {
  // With 0 there is no system error to tell of, and strerror would still give a text for it.
  return error == 0 ? cause : cause + " (" + std::strerror(error) + ")";
}

}  // namespace cli
