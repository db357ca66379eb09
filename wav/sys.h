#pragma once

// The system layer: every call the engine (wav/, convert/) and the command
// line (cli/) make on files, names, streams and the process goes through
// here. sys_linux.cpp implements it for Linux, sys_win32.cpp for Windows
// (CMake picks one); nothing here names a type of either system.
//
// Files are the C runtime's small-integer descriptors on both (Windows'
// msvcrt has them too, over its HANDLEs), so that the window's InHandle and
// OutHandle and the standard streams 0, 1 and 2 stay what they were. Names
// are UTF-8; on Windows they go to the W calls as UTF-16. Sizes and offsets
// are 64-bit everywhere. A call that fails sets errno, as the system call it
// stands for does (Windows' errors are translated to the nearest errno).

#include <compare>
#include <cstddef>
#include <cstdint>
#include <cstdio>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace wav {

// The characters that end a folder in this system's paths: Windows takes
// either slash.
extern const std::string_view kPathSlashes;

// Standard descriptors.
inline constexpr int kStdin = 0;
inline constexpr int kStdout = 1;
inline constexpr int kStderr = 2;

// A file as the system knows it, the same for every name of it (hard links)
// and every link to it: device and inode on Linux, volume serial number and
// file index on Windows (whose C runtime says inode 0 for every file).
struct FileId {
  std::uint64_t dev = 0;
  std::uint64_t ino = 0;
  friend auto operator<=>(const FileId&, const FileId&) = default;
};

enum class FileKind { Regular, Folder, Link, Fifo, Socket, CharDevice, BlockDevice, Other };

// What fstat(2) or stat(2) says of a file, in the terms the program asks.
struct FileStatus {
  FileKind kind = FileKind::Other;
  std::int64_t size = 0;  // bytes, for a regular file
  FileId id;
  std::uint64_t links = 1;  // names the file has (0: removed while open)
  bool regular() const { return kind == FileKind::Regular; }
  bool folder() const { return kind == FileKind::Folder; }
};

// fstat(2); false with errno set.
bool StatusOf(int fd, FileStatus& st);
// stat(2) (follow) or lstat(2) of a name.
bool StatusOfName(const std::string& name, FileStatus& st, bool follow = true);

// fstatat(2): last in the folder open as dir (a descriptor from openat(2),
// or kCurrentFolder for last taken as it is).
inline constexpr int kCurrentFolder = -100;
bool StatusAt(int dir, const char* last, FileStatus& st, bool follow);

// The size of a file in bytes, or 0 when it cannot be measured.
std::int64_t MeasureFileSize(const std::string& name);

// Whether name is a folder (following links).
bool IsFolder(const std::string& name);

// Opens an input read-only and close-on-exec. Only a regular file (or a link
// to one) is an input: a FIFO would block the program and a device or a
// folder holds no WAV file, so those fail with errno set. Returns -1 on failure.
int OpenInput(const std::string& name);
// The same, with what fstat(2) said of the file put in st.
int OpenInput(const std::string& name, FileStatus& st);

// Opens a file for reading back what was written (no check of its kind).
int OpenForReading(const std::string& name);

// A new descriptor for reading the regular file that fd is open on, however
// fd was opened (the standard output, write-only): -1, with errno set, where
// it cannot be had or is not the same file.
int ReopenForReading(int fd);

// Opens the output of a run by name for reading and writing: created new
// (failing with EEXIST where a file of that name is) or truncated. Only a
// regular file is written over: a FIFO, a socket or a disk fails with ESPIPE
// (a FIFO is not waited for).
int OpenOutput(const std::string& name, bool create_new);

void Close(int fd);

std::optional<FileId> FileIdOf(const std::string& name);  // follows symbolic links
std::optional<FileId> FileIdOf(int fd);

// True when writing output_name would write over the input: the same file by
// device and inode, also through hard and symbolic links. An output that does
// not exist yet is never the input.
bool OutputIsInput(std::optional<FileId> input, const std::string& output_name);
inline bool OutputIsInput(const std::string& input_name, const std::string& output_name) {
  return OutputIsInput(FileIdOf(input_name), output_name);
}

// Opens /dev/null onto whichever of the descriptors 0, 1 and 2 is closed, so
// that no file the program opens later can take one of them: a summary line
// printed to a closed standard output would otherwise land in an output file
// that got descriptor 1. Each is opened the other way round from its stream
// (0 for writing, 1 and 2 for reading), so that reading a closed standard
// input or writing a closed standard output still fails with EBADF, as it
// did. Call it first in main, before any thread or file. False with errno set
// when one of them could not be filled. On Windows it also puts the three in
// binary mode: the C runtime would otherwise turn every 0x0A into 0x0D 0x0A.
bool FillClosedStandardDescriptors();

// One read(2): 0 at the end, -1 with errno set on an error (EINTR included).
std::int64_t ReadSome(int fd, void* buf, std::size_t n);
// One positioned read (pread(2)), which leaves the descriptor's position
// where it was.
std::int64_t ReadAt(int fd, void* buf, std::size_t n, std::int64_t at);
// One positioned write (pwrite(2)), which leaves the descriptor's position
// where it was: the sequential writes after it go on from there.
std::int64_t WriteAt(int fd, const void* buf, std::size_t n, std::int64_t at);

// Reads until n bytes are in or the file ends; a read(2) may deliver less
// than asked without being at the end. -1 on a read error.
std::int64_t ReadFull(int fd, std::uint8_t* buf, std::size_t n);

// Reads from at until n bytes are in or the file ends (pread(2), EINTR
// retried). -1 on a read error.
std::int64_t ReadFullAt(int fd, std::uint8_t* buf, std::size_t n, std::int64_t at);

// Writes all n bytes; false with errno set when the file takes no more.
bool WriteFull(int fd, const std::uint8_t* buf, std::size_t n);

// The descriptor's position (lseek(fd, 0, SEEK_CUR)), or -1.
std::int64_t PositionOf(int fd);
// Moves it (lseek(fd, at, SEEK_SET)); false with errno set.
bool SeekTo(int fd, std::int64_t at);
// ftruncate(2).
bool Truncate(int fd, std::int64_t length);

// An input read once from front to back: tells the system to read ahead.
void ReadsSequentially(int fd);

// Gives a pipe 1 MiB instead of its 64 KiB, so that a block goes through it
// in one piece: with the default size a 2 GB stream took 12296 context
// switches per 500 MB in our process instead of 1378. Where the system
// allows no more, or fd is no pipe, it stays as it is.
void WidenPipe(int fd);
void WidenPipe(int fd, const FileStatus& st);

// What a run writing to a descriptor someone gave it (the standard output)
// can do with it.
struct OutputPlace {
  bool takes_wav = false;  // false: a folder or a disk (errno ESPIPE)
  bool is_file = false;    // a regular file
  // A regular file that a positioned write reaches (not one open for
  // appending, where Linux appends what pwrite(2) writes): the header can
  // be kept current, from at.
  bool sized = false;
  std::int64_t at = 0;
  FileStatus status;
};
OutputPlace LookAtOutput(int fd);

// A write to a pipe whose reader has gone fails with EPIPE rather than
// ending the program with SIGPIPE (Windows has no such signal).
void IgnoreBrokenPipeSignal();

// The descriptor under a C stream (fileno).
int DescriptorOf(std::FILE* stream);

// Whether the descriptor is a terminal.
bool IsTerminal(int fd);

// Waits until fd has bytes to read (or its end), or wake_fd turns readable
// (a stop): Ready, Woken, or Failed with errno set. wake_fd < 0: no wake.
enum class Wait { Ready, Woken, Failed };
Wait WaitReadable(int fd, int wake_fd);

// Writes to a descriptor that someone else gave us and that may make a write
// wait for its reader (a pipe, a FIFO, a socket), in a way that a stop request
// ends: wake_fd turns readable then. A pipe's write(2) of a whole block waits
// in the kernel until the reader has taken all but the last page of it, and
// no poll(2) can end that; so the writer writes through a non-blocking open
// file description of its own (the pipe opened again through /proc/self/fd,
// which leaves the flags of the one the caller shares with other programs
// alone), or send(2) with MSG_DONTWAIT on a socket, and waits in poll(2) on
// both descriptors. Anything else (a regular file, a device), or no wake_fd,
// is written as WriteFull does. On Windows every write is WriteFull's: no
// descriptor wakes a wait there (StopSignals::wake_fd is -1), and the run
// sees a stop between blocks.
class StopAwareWriter {
 public:
  StopAwareWriter(int fd, int wake_fd);
  // The same where the caller has just asked for fd's status: st is it.
  StopAwareWriter(int fd, int wake_fd, const FileStatus& st);
  ~StopAwareWriter();
  StopAwareWriter(const StopAwareWriter&) = delete;
  StopAwareWriter& operator=(const StopAwareWriter&) = delete;

  // Writes all n bytes, or fails with errno set: ECANCELED when a stop came
  // first. A stop never leaves the reader a piece of a unit: what was begun
  // of one is finished first (a frame is a few bytes, waited for at most half
  // a second, in case the reader has stopped reading), so that the output
  // ends on a multiple of unit bytes from buf.
  bool Write(const std::uint8_t* buf, std::size_t n, std::size_t unit);

 private:
  bool Finish(const std::uint8_t* buf, std::size_t done, std::size_t unit);
  // Takes wake_fd for a pipe or a socket (st: fd_'s status).
  void Watch(int wake_fd, const FileStatus& st);
  std::int64_t Put(const std::uint8_t* buf, std::size_t n);

  int fd_;
  int wake_fd_ = -1;     // -1: written as WriteFull does
  int own_fd_ = -1;      // our non-blocking description of a pipe, or -1
  bool socket_ = false;  // send(2) with MSG_DONTWAIT
};

// The program's arguments as UTF-8: argv itself on Linux; on Windows the
// UTF-16 command line (GetCommandLineW), since argv there is in the ANSI
// code page, which cannot hold every name.
std::vector<std::string> CommandLineArguments(int argc, char** argv);

// The path of the running program, or empty where it cannot be told.
std::string ProgramPath();

// 8 bytes from the system's random source; false where it has none yet.
bool RandomSeed(std::uint64_t& seed);
// The process's id, to tell temporaries of two processes apart.
std::uint64_t ProcessId();

// Processors this process may run on (its affinity mask), at least 1.
int UsableProcessors();

}  // namespace wav
