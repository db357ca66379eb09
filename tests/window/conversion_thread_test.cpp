// A conversion runs off the window's thread: the event loop goes on while it
// runs, the commands that must wait are off, and (4) or the close box asks
// before a run is stopped. The run is held between its blocks (BlockLatch)
// while the window is used, so that it is still going however fast it would
// go by itself.

#include <QCoreApplication>
#include <QDragEnterEvent>
#include <QDropEvent>
#include <QMimeData>
#include <QTest>
#include <QTimer>
#include <QUrl>
#include <QWidget>
#include <algorithm>
#include <fstream>
#include <functional>

#include "platform/qt/widgets.h"
#include "tests/support/block_latch.h"
#include "tests/support/files.h"
#include "tests/support/wav_bytes.h"
#include "tests/support/window.h"

using platform::QtWidget;

namespace window_test {
namespace {

using testing_support::Asked;
using testing_support::BlockLatch;
using testing_support::CanonicalWav;
using testing_support::Click;
using testing_support::MemoLines;
using testing_support::WaitForConversion;
using testing_support::WindowTest;
using testing_support::WriteFile;

constexpr std::size_t kBlockIn = 196608;   // a full block of stereo S24_3LE
constexpr std::size_t kBlockOut = 262144;  // the same block as S24_LE
const std::string kFinished = "ファイル書き込み終了";
const std::string kStopped = "変換を中止しました。";

struct Controls {
  bool button1, button2, button3, button4, box1, box2, drops;
  bool operator==(const Controls&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Controls& c) {
  return os << "(1) " << c.button1 << ", (2) " << c.button2 << ", (4) " << c.button3 << ", (3) " << c.button4
            << ", boxes " << c.box1 << c.box2 << ", drops " << c.drops;
}

Controls ControlsOf(const TForm1& f) {
  return {f.Button1->Enabled(),  f.Button2->Enabled(),  f.Button3->Enabled(), f.Button4->Enabled(),
          f.CheckBox1->Enabled(), f.CheckBox2->Enabled(), f.AcceptDrops()};
}

// While a run goes on only (4) answers; after it, the state "output enabled".
const Controls kWhileConverting{false, false, true, false, false, false, false};
const Controls kAfterARun{true, true, true, false, true, true, true};

// Sample i holds the 24-bit value i, so a sample out of place shows.
std::vector<std::uint8_t> CountingSamples(std::size_t bytes) {
  std::vector<std::uint8_t> b(bytes);
  for (std::size_t i = 0; i < bytes / 3; ++i) {
    b[3 * i] = static_cast<std::uint8_t>(i);
    b[3 * i + 1] = static_cast<std::uint8_t>(i >> 8);
    b[3 * i + 2] = static_cast<std::uint8_t>(i >> 16);
  }
  return b;
}

// Checks an S24_LE output of CountingSamples: the header counts exactly the
// bytes after it, whole blocks unless the run got to the end, and every
// counted sample is right. Returns the data size.
std::size_t CheckOutput(const std::string& name, std::size_t full_data) {
  std::ifstream in(name, std::ios::binary);
  std::vector<std::uint8_t> head(46);
  in.read(reinterpret_cast<char*>(head.data()), 46);
  EXPECT_EQ(in.gcount(), 46);
  const std::uint32_t data = testing_support::Le32(&head[42]);
  EXPECT_EQ(testing_support::Le32(&head[4]), data + 38);
  if (data != full_data) {
    EXPECT_EQ(data % kBlockOut, 0u) << "not whole blocks";
  }
  std::vector<std::uint8_t> chunk(kBlockOut);
  std::size_t sample = 0;
  std::size_t total = 0;
  while (in.read(reinterpret_cast<char*>(chunk.data()), static_cast<std::streamsize>(chunk.size())), in.gcount() > 0) {
    const auto got = static_cast<std::size_t>(in.gcount());
    total += got;
    for (std::size_t at = 0; at + 4 <= got; at += 4, ++sample) {
      const std::uint32_t v = sample & 0xffffff;
      const std::uint32_t want = (v & 0x800000) ? (v | 0xff000000) : v;
      if (testing_support::Le32(&chunk[at]) != want) {
        ADD_FAILURE() << "sample " << sample << " is wrong";
        return data;
      }
    }
  }
  EXPECT_EQ(total, data) << "the header does not count exactly the bytes after it";
  return data;
}

class ConversionThread : public WindowTest {
 protected:
  // A run still held goes on, so that the window can stop it and wait.
  void TearDown() override {
    latch_.Open();
    WindowTest::TearDown();
  }

  // Chooses a stereo S24_3LE input of `blocks` full blocks, and the output;
  // the run will be held after each block.
  void ChooseLargeInput(std::size_t blocks) {
    in_ = dir_.File("large.wav");
    out_ = dir_.File("large out.wav");
    WriteFile(in_, CanonicalWav(2, 48000, 24, CountingSamples(blocks * kBlockIn)));
    blocks_ = static_cast<int>(blocks);
    full_data_ = blocks * kBlockOut;
    questions_->OpenFile(in_).SaveFile(out_);
    Click(form_->Button1);
    Click(form_->Button2);
    ASSERT_TRUE(form_->Button4->Enabled());
    form_->BetweenBlocks = latch_.Hook();
  }

  // Clicks (3) and returns once the window has taken the run's end. `during`
  // runs on the window's thread at the first turn of the event loop after
  // the click, while the run is held after its first block. With step, the
  // run then goes on one block at a time, and at each hold the event loop
  // turns once more (counted in turns_, with the bar's position then); else
  // it goes straight on to its end (or to the stop `during` asked for).
  void Convert(const std::function<void()>& during, bool step) {
    QTest::mouseClick(QtWidget(form_->Button4), Qt::LeftButton);
    ASSERT_TRUE(form_->Converting());
    EXPECT_EQ(ControlsOf(*form_), kWhileConverting);
    ASSERT_TRUE(latch_.WaitHeld(1)) << "the run never finished its first block";
    Turn(during);
    if (step) {
      for (int block = 1; block <= blocks_; ++block) {
        ASSERT_TRUE(latch_.WaitHeld(block)) << "the run was not held after block " << block;
        Turn([this] {
          if (!form_->Converting()) return;
          ++turns_;
          positions_.push_back(form_->ProgressBar1->Position());
          // The memo says the run has ended only once the commands are back.
          const std::string last = form_->Memo1->Lines->Strings(form_->Memo1->Lines->Count() - 1);
          if (last == kFinished || last == kStopped) ended_early_ = true;
        });
        latch_.Let();
      }
    }
    latch_.Open();
    WaitForConversion(*form_);
    EXPECT_FALSE(ended_early_) << "the memo showed the end while the run was still going";
  }

  // Runs what on the window's thread at the next turn of its event loop,
  // behind everything the run has queued so far, and returns after it.
  static void Turn(const std::function<void()>& what) {
    bool done = false;
    QTimer::singleShot(0, [&] {
      what();
      done = true;
    });
    while (!done) QCoreApplication::processEvents(QEventLoop::WaitForMoreEvents);
  }

  BlockLatch latch_;
  std::string in_, out_;
  int blocks_ = 0;
  std::size_t full_data_ = 0;
  int turns_ = 0;
  std::vector<int> positions_;
  bool ended_early_ = false;
};

// 32 blocks: 6 MB in, 8 MB out; the bar moves at every block.
constexpr std::size_t kBlocks = 32;

TEST_F(ConversionThread, TheEventLoopRunsWhileItConvertsAndTheCommandsWait) {
  ChooseLargeInput(kBlocks);
  const std::size_t asked = questions_->asked().size();
  const std::vector<std::string> memo_before = MemoLines(*form_->Memo1);
  Convert([this] {
    EXPECT_TRUE(form_->Converting()) << "the run ended before the window's first turn";
    // (1) and the boxes wait; a file dropped now is not taken.
    Click(form_->Button1);
    Click(form_->CheckBox1);
    QMimeData data;
    data.setUrls({QUrl::fromLocalFile(QString::fromStdString(in_))});
    QWidget* w = QtWidget(*form_);
    QDragEnterEvent enter(w->rect().center(), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(w, &enter);
    EXPECT_FALSE(enter.isAccepted());
    QDropEvent drop(QPointF(w->rect().center()), Qt::CopyAction, &data, Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(w, &drop);
    EXPECT_FALSE(drop.isAccepted());
  }, true);

  EXPECT_GE(turns_, 10) << "the event loop stood still during the run";
  EXPECT_TRUE(std::is_sorted(positions_.begin(), positions_.end()));
  EXPECT_TRUE(std::any_of(positions_.begin(), positions_.end(), [](int p) { return p > 0 && p < 100; }))
      << "the bar never showed the run part-way";
  EXPECT_EQ(questions_->asked().size(), asked) << "a command asked something during the run";
  EXPECT_FALSE(form_->CheckBox1->Checked());
  EXPECT_EQ(form_->OpenDialog1->FileName(), in_);

  // The run's lines, as a run on the window's thread wrote them.
  std::vector<std::string> memo = MemoLines(*form_->Memo1);
  ASSERT_GT(memo.size(), memo_before.size());
  EXPECT_TRUE(std::equal(memo_before.begin(), memo_before.end(), memo.begin()));
  EXPECT_EQ(memo[memo_before.size()], "RIFF");
  EXPECT_EQ(memo[memo.size() - 2], "read_size0= 196608");
  EXPECT_EQ(memo.back(), kFinished);
  EXPECT_EQ(form_->ProgressBar1->Position(), 100);
  EXPECT_EQ(ControlsOf(*form_), kAfterARun);
  EXPECT_EQ(CheckOutput(out_, full_data_), full_data_);
}

TEST_F(ConversionThread, StepFourAsksAndNoLetsTheRunGoOn) {
  ChooseLargeInput(kBlocks);
  questions_->Press(IDNO);
  Convert([this] { Click(form_->Button3); }, true);
  ASSERT_EQ(questions_->pending(), 0u) << "no question came";
  const Asked& q = questions_->asked().back();
  EXPECT_EQ(q.kind, Asked::kMessage);
  EXPECT_EQ(q.text, "変換中です。中止しますか？");
  EXPECT_EQ(q.caption, "確認");
  EXPECT_EQ(q.flags, MB_YESNO);
  EXPECT_TRUE(form_->Visible());
  EXPECT_EQ(MemoLines(*form_->Memo1).back(), kFinished);
  EXPECT_EQ(ControlsOf(*form_), kAfterARun);
  EXPECT_EQ(CheckOutput(out_, full_data_), full_data_);
}

TEST_F(ConversionThread, TheCloseBoxAsksAndYesStopsAfterTheBlockAndCloses) {
  ChooseLargeInput(kBlocks);
  questions_->Press(IDYES);
  Convert([this] { QtWidget(*form_)->close(); }, false);
  ASSERT_EQ(questions_->pending(), 0u) << "no question came";
  EXPECT_EQ(questions_->asked().back().text, "変換中です。中止しますか？");
  EXPECT_FALSE(form_->Visible()) << "the window stayed after Yes";
  EXPECT_EQ(MemoLines(*form_->Memo1).back(), kStopped);
  EXPECT_EQ(ControlsOf(*form_), kAfterARun);
  const std::size_t data = CheckOutput(out_, full_data_);
  EXPECT_LT(data, full_data_) << "the run was not stopped";
  EXPECT_EQ(data, kBlockOut) << "the stop did not come after the block the run was on";
}

}  // namespace
}  // namespace window_test
