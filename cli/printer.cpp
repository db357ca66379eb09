/*
 * Turns the events of one file's result into lines on two streams. For each event, PlaceOf picks
 * the stream and whether it can be the JSON message, PrefixOf picks what goes before an err line,
 * and OutLine or ErrLine finds the words. Print writes the lines for people first and then, with
 * --json, one JSON line that words the first problem again in English. The order of the events is
 * the order of the lines, so out is flushed before err is written to. StopLine stands apart and
 * words a stop that no file's own line tells of.
 */
#include "cli/printer.h"

#include <cerrno>
#include <string>

#include "cli/language.h"
#include "cli/messages.h"
#include "cli/stdio.h"
#include "cli/terminal.h"

namespace cli {

namespace {

using Event = FileResult::Event;
using What = Event::What;

// What a file that is not a regular one is, in the user's language.
const char* KindOf(wav::FileKind kind) {
  // TRANSLATORS: what a file is, in "the input is %s, not a WAV file" and
  // "the output %s is %s and is not replaced".
  using wav::FileKind;
  if (kind == FileKind::Folder) return _("a folder");
  if (kind == FileKind::Fifo) return _("a FIFO");
  if (kind == FileKind::CharDevice || kind == FileKind::BlockDevice) return _("a device");
  if (kind == FileKind::Socket) return _("a socket");
  // Kinds not tested above end here, so a kind added to the enum still gets words that fit both
  // sentences.
  return _("not a regular file");
}

// The output's shape as the summary and the dry run's line show it:
// "S24_3LE -> S24_LE, 44100 Hz, 2 channels", the input's rate before the
// output's where rate_changes, its channels where they differ.
std::string ShapeWords(const FileRecord& record, int input_channels, bool rate_changes) {
  std::string rate = std::to_string(record.output_rate) + " Hz";
  // The output's rate is already in the string, so the input's goes in front: 48000 to 44100 gives
  // "48000 Hz -> 44100 Hz".
  if (rate_changes) rate = std::to_string(record.input_rate) + " Hz -> " + rate;
  // A changed channel count shows the input's too.
  std::string from_channels;
  if (static_cast<int>(record.channels) != input_channels) from_channels = std::to_string(input_channels) + " -> ";
  // Singular or plural follows the output's count alone: 2 channels mixed to 1 reads "2 -> 1
  // channel".
  return record.input_format + " -> " + record.output_format + ", " + rate + ", " + from_channels +
         std::to_string(record.channels) + (record.channels == 1 ? " channel" : " channels");
}

// A line on out: a summary, -v's report. These are the program's own English,
// as tools print their listings, for scripts as much as for people.
std::string OutLine(const PlannedFile& source, const FileRecord& record, const Event& e) {
  // A stream's "-" becomes a fixed name here and other names are escaped, so the cases below can
  // join the strings as they are.
  const std::string input = ShownInput(source.input);
  const std::string output = ShownOutput(source.output);
  switch (e.what) {
    case What::ChunkKept:
      return input + ": " + KeptLine(e.chunk);
    case What::PassedOver:
      return input + " -> " + output + ": passed over, the output exists";
    case What::WouldConvert:
      return input + " -> " + output + ": would be converted" + (e.replace ? ", replacing the file there" : "") + ", " +
             ShapeWords(record, e.input_channels, e.rate_changes);
    case What::Converted:
      return input + " -> " + output + ": " + ShapeWords(record, e.input_channels, e.rate_changes) + ", " +
             std::to_string(e.count) + " samples (" + std::to_string(record.frames) + " frames)";
    case What::Verified:
      // Any value but HeldToInput reads as "what was written", so this case relies on the event
      // coming only after a check that passed.
      return output + ": verified, " + std::to_string(record.frames) + " frames read back and held to " +
             (record.verified == Verification::HeldToInput ? "the input" : "what was written");
    case What::Md5:
      // As md5sum prints a file's sum, with the output's name.
      return record.md5 + "  " + output;
    // Report has no case because PrintLines writes its lines itself. Another kind that PlaceOf
    // sends to out needs a case here too, or it prints as an empty line.
    default:
      break;
  }
  return {};
}

// A line on err, after its prefix, in the user's language: what --for chose,
// a problem or a warning.
std::string ErrLine(const PlannedFile& source, const Event& e) {
  // The string has a name of its own because shown points into it: it must live until the last
  // Format call below has used it.
  const std::string out = ShownOutput(source.output);
  const char* shown = out.c_str();
  // The event's fields change meaning with its kind. count, for one, is a channel number for
  // ChannelNotInInput, a number of channels for RateTooLarge, bytes for OutputLength and a frame
  // for OutputDiffersAtFrame. Read a field only under its own kind.
  switch (e.what) {
    case What::DeviceChoice: {
      // The counts decide the words of both halves, each on its own.
      const std::string chosen = Format(P_("%s takes %s, %u Hz, %d channel", "%s takes %s, %u Hz, %d channels",
                                           static_cast<unsigned long>(e.channels)),
                                        e.name.c_str(), e.format.c_str(), static_cast<unsigned>(e.rate), e.channels);
      const std::string from =
          Format(P_("converting %s from %u Hz, %d channel", "converting %s from %u Hz, %d channels",
                    static_cast<unsigned long>(e.input_channels)),
                 ShownInput(source.input).c_str(), static_cast<unsigned>(e.input_rate), e.input_channels);
      // The second half names the input, which is why PrefixOf gives this kind no prefix. A mono
      // file for a stereo device ends "2 channels: converting a.wav from 44100 Hz, 1 channel".
      return Format(_("%s: %s"), chosen.c_str(), from.c_str());
    }
    // channels is passed twice, as the device's limit and as the number kept: with 2 and an input
    // of 6, the first 2 of the input's 6 are kept.
    case What::DeviceDropsChannels:
      return Format(P_("warning: %s takes at most %d channel: only the first %d of the input's %d are kept",
                       "warning: %s takes at most %d channels: only the first %d of the input's %d are kept",
                       static_cast<unsigned long>(e.channels)),
                    e.name.c_str(), e.channels, e.channels, e.input_channels);
    case What::Outcome: {
      std::string cause = Cause(e.outcome, e.stage, out, e.state);
      // A filter that could not be set up says why, after the usual words.
      if (!e.text.empty()) cause += ": " + e.text;
      // The option goes in as an argument, so a translation cannot alter what the user has to
      // type. It comes after the filter's text, and PrintLines adds the system's error last.
      if (e.rf64_would) cause += Format(_(": %s writes it as RF64"), "--rf64 always");
      return cause;
    }
    case What::NotWave:
      return NotWaveCause(e.not_wave, e.text);
    case What::InputNotAFile:
      return Format(_("the input is %s, not a WAV file"), KindOf(e.kind));
    case What::FolderUnreadable:
      return _("cannot read the folder");
    // The input's channel count picks the plural, not the channel asked for: channel 3 of a mono
    // input reads "has 1 channel".
    case What::ChannelNotInInput:
      return Format(
          P_("--map takes channel %d, and the input has %d channel",
             "--map takes channel %d, and the input has %d channels", static_cast<unsigned long>(e.input_channels)),
          static_cast<int>(e.count), e.input_channels);
    case What::RateTooLarge:
      // The casts give each argument the exact type its conversion names, whatever the width of
      // the event's field.
      return Format(_("the output of %llu channels at %llu Hz needs more bytes a second than a WAV header can declare"),
                    static_cast<unsigned long long>(e.count), static_cast<unsigned long long>(e.rate));
    // rate is the rate asked for, not the input's: the input's 0 is part of the text.
    case What::InputRateZero:
      return Format(_("its header declares a sample rate of 0 Hz, which cannot be resampled to %u Hz"),
                    static_cast<unsigned>(e.rate));
    case What::OutputIsAnotherInput:
      return Format(_("the output %s is another INPUT of this command"), shown);
    case What::OutputWrittenBefore:
      return Format(_("the output %s was already written from another INPUT"), shown);
    case What::OutputExists:
      return Format(_("the output %s exists (--force replaces it)"), shown);
    case What::OutputDanglingLink:
      return Format(_("the output %s is a symbolic link to nothing"), shown);
    case What::OutputNotAFile:
      return Format(_("the output %s is %s and is not replaced"), shown, KindOf(e.kind));
    case What::OutputUnreachable:
      return Format(_("cannot reach the output %s"), shown);
    // The leftover has its own name in the event. It is not the output of this file, so neither
    // shown nor the input's name appears in the line.
    case What::LeftoverRemoved:
      return Format(_("removed %s, left by a run that did not finish"), EscapeName(e.name).c_str());
    case What::LeftoverNotRemoved:
      return Format(_("cannot remove %s, left by a run that did not finish"), EscapeName(e.name).c_str());
    // Two names are in play: e.name goes to Cause for the run that was cut short, and shown is the
    // output it was meant to become. replace tells whether a file already stood there and so is
    // kept.
    case What::StoppedPartway:
      return Format(e.replace ? _("%s; %s is left as it was") : _("%s; %s is not written"),
                    Cause(wav::Outcome::Stopped, Stage::Run, EscapeName(e.name), e.state).c_str(), shown);
    case What::ReaderGone:
      return _("the program reading the standard output has gone");
    case What::OutputUnreadable:
      return Format(_("the output %s cannot be read back; it is not put in place"), shown);
    case What::OutputShorter:
      return Format(_("the output %s is shorter than what was written; it is not put in place"), shown);
    // count is the length found and expected the length written, in that order in the sentence.
    case What::OutputLength:
      return Format(_("the output %s is %lld bytes long where %lld bytes were written; it is not put in place"), shown,
                    static_cast<long long>(e.count), static_cast<long long>(e.expected));
    case What::OutputHeaderDiffers:
      return Format(_("the output %s differs from what was written in its header's %s; it is not put in place"), shown,
                    e.name.c_str());
    case What::OutputChunksBefore:
      return Format(
          _("the output %s differs from what was written in the chunks before its samples; it is not put in place"),
          shown);
    case What::OutputChunksBehind:
      return Format(_("the output %s differs from what was written after its samples (the chunks there or a pad "
                      "byte); it is not put in place"),
                    shown);
    case What::OutputHeaderWrong:
      return Format(_("the output %s has a header that does not describe what was written; it is not put in place"),
                    shown);
    case What::OutputOtherSamples:
      return Format(_("the output %s holds other samples than were written; it is not put in place"), shown);
    case What::InputUnopenedAgain:
      return Format(_("the output %s cannot be held to the input, which does not open; it is not put in place"), shown);
    case What::InputNotHeld:
      return Format(_("the output %s cannot be held to the input; it is not put in place"), shown);
    case What::OutputDiffersAtFrame:
      return Format(_("the output %s differs from the input from frame %lld on; it is not put in place"), shown,
                    static_cast<long long>(e.count));
    // The standard output has no name to be put in place under, so these two kinds say how it is
    // left instead.
    case What::StdoutDiffers:
      return _("the standard output's file, read back, differs from what was written; it is left as written");
    case What::StdoutNotVerified:
      return _("--verify cannot read back the standard output, which is not a file: it is not verified");
    case What::PartialFrame:
      return Format(
          P_("the input ends inside a frame: its last %lld byte was left out",
             "the input ends inside a frame: its last %lld bytes were left out", static_cast<unsigned long>(e.count)),
          static_cast<long long>(e.count));
    case What::EmptyData:
      switch (e.empty_data) {
        case wav::EmptyData::NoSamples:
          return _("its data chunk declares no samples and chunks follow it: it has none");
        case wav::EmptyData::LaterData:
          return _(
              "its first data chunk declares no samples; the samples are those of the data chunk "
              "after it");
        case wav::EmptyData::ToTheEnd:
          return _(
              "its data chunk declares no samples, but samples follow it (a recording whose size was "
              "never written?): they are read to the end of the file");
        case wav::EmptyData::None:
          break;
      }
      // None has no words. This return also keeps it from running on into the Clipped case.
      return {};
    case What::Clipped:
      if (!e.filtered) return Format(_("%lld samples clipped at full scale"), static_cast<long long>(e.count));
      return Format(_("%lld samples clipped at full scale by the low-pass filter"), static_cast<long long>(e.count));
    case What::ChunkLeftOut:
      return LeftOutCause(e.chunk);
    // PlaceOf takes an unlisted kind for a problem, so a new one without a case here prints its
    // prefix with no cause after it.
    default:
      break;
  }
  return {};
}

// Where an event's line goes.
enum class Place {
  Out,      // on out, as printed; left out with --json
  Note,     // on err, but no failure: never --json's message
  Problem,  // on err: an error, or a warning; the first is --json's message
};

// Problem is the default, so a new kind goes to err and can become the JSON message unless it is
// listed here. Warnings such as Clipped count as problems in this sense.
Place PlaceOf(What what) {
  switch (what) {
    case What::Report:
    case What::ChunkKept:
    case What::PassedOver:
    case What::WouldConvert:
    case What::Converted:
    case What::Verified:
    case What::Md5:
      return Place::Out;
    case What::DeviceChoice:
    case What::DeviceDropsChannels:
      return Place::Note;
    default:
      return Place::Problem;
  }
}

// What an err line comes after.
enum class Prefix {
  File,     // "wavwiden-cli: INPUT: "
  Program,  // "wavwiden-cli: " alone
  None,     // nothing: the line as it is
};

// Asked only for kinds that go to err. The leftover kinds name the file they are about, so the
// input's name would mislead there.
Prefix PrefixOf(What what) {
  switch (what) {
    case What::DeviceChoice:
      return Prefix::None;
    case What::LeftoverRemoved:
    case What::LeftoverNotRemoved:
      return Prefix::Program;
    default:
      return Prefix::File;
  }
}

}  // namespace

std::string StopLine(const StopTally& tally) {
  // This test comes first because the counts do not matter once a file's line has told of the
  // stop.
  if (tally.interrupted) return {};
  // Tested before not_started, so that 0 converted and 5 not started reads as nothing converted,
  // not as 5 left over beside complete outputs.
  if (tally.converted == 0) return _("stopped before any output was written: nothing was converted");
  if (tally.not_started == 0) {
    return tally.converted == 1 ? _("stopped after the conversion had ended: the output is complete")
                                : _("stopped after the conversions had ended: every output is complete");
  }
  // Both counts are above zero here: 3 converted and 2 not started gives "2 INPUTs were not
  // converted".
  return Format(P_("stopped: %zu INPUT was not converted; the outputs written are complete",
                   "stopped: %zu INPUTs were not converted; the outputs written are complete", tally.not_started),
                tally.not_started);
}

// The console is copied, but its streams remain the caller's: they must outlive the printer, which
// does not close them.
Printer::Printer(const Console& console, bool json) : console_(console), json_(json) {}

void Printer::Flush() {
  // With -o -, out is the standard error, whose failures go unreported.
  if (std::fflush(console_.out) != 0 && output_error_ == 0 && console_.out != console_.err) output_error_ = errno;
}

void Printer::Print(const PlannedFile& source, const FileResult& result) {
  // The err lines are written before the JSON line of the same file.
  const bool last_on_out = PrintLines(source, result);
  if (json_) {
    PrintJson(source, result);
    Flush();
  } else if (last_on_out) {
    // When the last line went to err, out was flushed just before it and has had nothing since, so
    // no flush is needed.
    Flush();
  }
}

bool Printer::PrintLines(const PlannedFile& source, const FileResult& result) {
  bool last_on_out = false;
  for (const Event& e : result.events) {
    const Place place = PlaceOf(e.what);
    // This stands before the Report test, so the verbose report is dropped with --json as well and
    // out holds JSON lines only.
    if (json_ && place == Place::Out) continue;  // the JSON line says it all
    // One Report event carries many lines, where OutLine returns a single one. Each line gets the
    // input's name, so it can be told apart in a batch.
    if (e.what == What::Report) {
      const std::string input = ShownInput(source.input);
      for (const std::string& line : e.lines)
        std::fprintf(console_.out, "%s: %s\n", input.c_str(), EscapeLine(line).c_str());
      last_on_out = true;
      continue;
    }
    if (place == Place::Out) {
      std::fprintf(console_.out, "%s\n", OutLine(source, result.record, e).c_str());
      last_on_out = true;
      continue;
    }
    Flush();  // what stdout got before stays before on a shared terminal
    const std::string cause = ErrLine(source, e);
    switch (PrefixOf(e.what)) {
      case Prefix::None:
        std::fprintf(console_.err, "%s\n", cause.c_str());
        break;
      case Prefix::File:
        // %s reads up to a terminating zero, so kProgramName must end in one.
        std::fprintf(console_.err, "%s: %s: %s\n", kProgramName.data(), ShownInput(source.input).c_str(),
                     WithError(cause, e.errnum).c_str());
        break;
      case Prefix::Program:
        std::fprintf(console_.err, "%s: %s\n", kProgramName.data(), WithError(cause, e.errnum).c_str());
        break;
    }
    // Pushed out at once, so that a later line on out cannot overtake it where err is buffered.
    std::fflush(console_.err);
    last_on_out = false;
  }
  return last_on_out;
}

void Printer::PrintJson(const PlannedFile& source, const FileResult& result) {
  // A copy, since the result is const and the record still lacks its names and message. The names
  // go in as given, without the escaping or stream names that people are shown.
  FileRecord record = result.record;
  record.input = source.input;
  record.output = source.output;
  for (const Event& e : result.events) {
    // Notes are passed over and the search ends at the first problem: DeviceDropsChannels,
    // Clipped, Outcome gives the message of Clipped.
    if (PlaceOf(e.what) == Place::Problem) {
      // The line is built anew inside the call, because the texts are looked up while ErrLine
      // runs: a string made beforehand would already be in the user's language. No prefix is
      // added, as the record holds the input's name.
      record.message = InEnglish([&] { return WithError(ErrLine(source, e), e.errnum); });
      break;
    }
  }
  // Written even for a result without events, so each call to Print with --json gives one line.
  std::fprintf(console_.out, "%s\n", JsonLine(record).c_str());
}

}  // namespace cli
