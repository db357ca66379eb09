#pragma once

#include <array>
#include <cstdint>
#include <string_view>
#include <vector>

#include "convert/plan.h"
#include "wav/header_writer.h"
#include "wav/wave_state.h"

namespace convert {

// One 4-byte output word taken back to the packed sample it was widened
// from, written to out (3 bytes of S24_3LE or 2 of S16_LE). Written apart
// from the widening itself, so that a fault there cannot hide here. False
// when no input sample widens to the word: a top byte that does not repeat
// the sign (S24_LE) or low bytes that are not zero (S32_LE). out_bits: the
// scale the word was widened to, 24 or 32, as the mode's row says.
bool Narrow(wav::SampleFormat input, int out_bits, const std::uint8_t* word, std::uint8_t* out);

// Narrow for n words in a row, into n packed samples at out: the index of the
// first word no widening makes, or n.
std::size_t NarrowBlock(wav::SampleFormat input, int out_bits, const std::uint8_t* words, std::size_t n,
                        std::uint8_t* out);

// Whether an output word can come from the input sample at `in` of an
// 8-bit, 32-bit or float input (convert/decode.h), which the word's own bits
// cannot be taken back to: exactly where the sample is moved; within half a
// step (S32_LE from float) or a step and a half (the dithered S24_LE) of
// the sample's value held at full scale, NaN as 0, elsewhere. Worked out in
// doubles, apart from the conversion.
bool Plausible(wav::SampleFormat input, bool s32, const std::uint8_t* in, const std::uint8_t* word);

// The field of the output's 46-byte header (the chunks kept between "fmt "
// and "data" left out) that holds byte `at` of it: "RIFF size", "\"fmt \" id",
// "byte rate" and so on, as a difference read back is named.
std::string_view HeaderField(std::size_t at);

// The same for the header of a shape (an RF64 header's ds64, an extensible
// "fmt "'s fields), byte `at` of its first shape.ChunksAt() bytes and last 8.
std::string_view HeaderField(std::size_t at, const wav::HeaderShape& shape);

// Whether an output's header, as read back (its first shape.ChunksAt() bytes
// and the 8 before its samples, laid out as RunResult::header), describes the
// file it heads: "RIFF" (or "RF64" with its ds64) and "WAVE", sizes that
// count file_size and data_bytes, the format the run declared, and whole
// frames.
bool HeaderDescribes(const std::vector<std::uint8_t>& head, const wav::HeaderShape& shape, std::int64_t file_size,
                     std::int64_t data_bytes, const wav::OutputFormat& format);

struct Verdict {
  bool ok = false;
  std::int64_t first_bad_frame = -1;  // the first output frame that differs; -1 where none does
  std::int64_t frames = 0;            // output frames compared
  int error = 0;                      // errno when a file could not be read
};

// Reads an output back from its file and holds its samples to the input's,
// read again from the input: the widening modes word by word through Narrow,
// the half rate frame by frame against every second input frame. The output
// must hold exactly the frames the input's whole frames give. input_at and
// output_at are where the samples start, input_bytes and output_bytes how
// many bytes of samples each holds. The filtered half rate, whose samples
// cannot be compared, is not verified here.
Verdict VerifyOutput(const Plan& plan, int input_fd, std::int64_t input_at, std::int64_t input_bytes, int output_fd,
                     std::int64_t output_at, std::int64_t output_bytes);

}  // namespace convert
