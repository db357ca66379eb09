// The system layer (wav/sys.h): the promises the engine builds on, which a
// second implementation (Windows) has to keep too. Each case is one a
// careless implementation breaks: a positioned write that moves the
// position, a file identity that every file shares, a 32-bit size.

#include "wav/sys.h"

#include <gtest/gtest.h>

#include <cerrno>
#include <cstdint>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include "tests/support/files.h"

namespace {

using testing_support::Bytes;
using testing_support::ReadFile;
using testing_support::TempDir;
using testing_support::WriteFile;

const std::uint8_t kBlock[] = {1, 2, 3, 4, 5, 6, 7, 8};

// The run appends a block, rewrites the header's sizes in place, and appends
// the next block: the rewrite must leave the append where it was.
TEST(SysLayer, APositionedWriteLeavesTheNextAppendWhereItWas) {
  const TempDir dir;
  const std::string name = dir.File("out.wav");
  const int fd = wav::OpenOutput(name, true);
  ASSERT_GE(fd, 0) << std::strerror(errno);
  ASSERT_TRUE(wav::WriteFull(fd, kBlock, sizeof kBlock));
  const std::uint8_t size[] = {0xAA, 0xBB};
  ASSERT_EQ(wav::WriteAt(fd, size, sizeof size, 0), 2);
  EXPECT_EQ(wav::PositionOf(fd), 8);
  ASSERT_TRUE(wav::WriteFull(fd, kBlock, sizeof kBlock));
  std::uint8_t head[4] = {};
  ASSERT_EQ(wav::ReadAt(fd, head, sizeof head, 1), 4);
  EXPECT_EQ(wav::PositionOf(fd), 16);
  wav::Close(fd);
  const Bytes expected = {0xAA, 0xBB, 3, 4, 5, 6, 7, 8, 1, 2, 3, 4, 5, 6, 7, 8};
  EXPECT_EQ(ReadFile(name), expected);
  EXPECT_EQ((std::vector<std::uint8_t>(head, head + 4)), (std::vector<std::uint8_t>{0xBB, 3, 4, 5}));
}

// "The output is the input" asks for identities: two names of one file are
// one, two files with the same bytes are two.
TEST(SysLayer, IdentityTellsFilesApartAndNamesOfOneFileTogether) {
  const TempDir dir;
  WriteFile(dir.File("a.wav"), Bytes(kBlock, kBlock + 8));
  WriteFile(dir.File("b.wav"), Bytes(kBlock, kBlock + 8));
  std::filesystem::create_hard_link(dir.File("a.wav"), dir.File("a2.wav"));
  EXPECT_TRUE(wav::OutputIsInput(dir.File("a.wav"), dir.File("a2.wav")));
  EXPECT_FALSE(wav::OutputIsInput(dir.File("a.wav"), dir.File("b.wav")));
  EXPECT_FALSE(wav::OutputIsInput(dir.File("a.wav"), dir.File("none.wav")));
  const int fd = wav::OpenInput(dir.File("a2.wav"));
  ASSERT_GE(fd, 0);
  EXPECT_EQ(wav::FileIdOf(fd), wav::FileIdOf(dir.File("a.wav")));
  wav::Close(fd);
}

// What an input is, as the refusals name it, and what opening it as one
// says.
TEST(SysLayer, StatusNamesTheKindAndOpenInputTakesOnlyARegularFile) {
  const TempDir dir;
  WriteFile(dir.File("a.wav"), Bytes(kBlock, kBlock + 8));
  wav::FileStatus st;
  ASSERT_TRUE(wav::StatusOfName(dir.File("a.wav"), st));
  EXPECT_EQ(st.kind, wav::FileKind::Regular);
  EXPECT_EQ(st.size, 8);
  ASSERT_TRUE(wav::StatusOfName(dir.path().string(), st));
  EXPECT_EQ(st.kind, wav::FileKind::Folder);
  std::filesystem::create_symlink(dir.File("a.wav"), dir.File("link.wav"));
  ASSERT_TRUE(wav::StatusOfName(dir.File("link.wav"), st, false));
  EXPECT_EQ(st.kind, wav::FileKind::Link);
  ASSERT_TRUE(wav::StatusOfName(dir.File("link.wav"), st, true));
  EXPECT_EQ(st.kind, wav::FileKind::Regular);

  EXPECT_EQ(wav::OpenInput(dir.path().string()), -1);
  EXPECT_EQ(errno, EISDIR);
  EXPECT_EQ(wav::OpenInput(dir.File("none.wav")), -1);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_FALSE(wav::StatusOfName(dir.File("none.wav"), st));
  EXPECT_EQ(errno, ENOENT);
}

// Creating anew refuses a file of that name; truncating empties it.
TEST(SysLayer, OpenOutputCreatesNewOrTruncates) {
  const TempDir dir;
  const std::string name = dir.File("out.wav");
  WriteFile(name, Bytes(kBlock, kBlock + 8));
  EXPECT_EQ(wav::OpenOutput(name, true), -1);
  EXPECT_EQ(errno, EEXIST);
  const int fd = wav::OpenOutput(name, false);
  ASSERT_GE(fd, 0);
  wav::FileStatus st;
  ASSERT_TRUE(wav::StatusOf(fd, st));
  EXPECT_EQ(st.size, 0);
  EXPECT_TRUE(wav::Truncate(fd, 5'000'000'000LL));  // past 32 bits, sparse
  ASSERT_TRUE(wav::StatusOf(fd, st));
  EXPECT_EQ(st.size, 5'000'000'000LL);
  EXPECT_EQ(wav::MeasureFileSize(name), 5'000'000'000LL);
  wav::Close(fd);
}

TEST(SysLayer, ReadFullAtStopsAtTheEnd) {
  const TempDir dir;
  WriteFile(dir.File("a.wav"), Bytes(kBlock, kBlock + 8));
  const int fd = wav::OpenInput(dir.File("a.wav"));
  ASSERT_GE(fd, 0);
  std::uint8_t buf[16] = {};
  EXPECT_EQ(wav::ReadFullAt(fd, buf, sizeof buf, 6), 2);
  EXPECT_EQ(buf[0], 7);
  EXPECT_EQ(wav::ReadFullAt(fd, buf, sizeof buf, 100), 0);
  EXPECT_EQ(wav::ReadFull(fd, buf, sizeof buf), 8);
  wav::Close(fd);
}

}  // namespace
