// The Win32 widget layer in its own process under Wine: what the window's
// code relies on from each control, the memo's lines, the queue from another
// thread, dropped files, the English table and the helpers beneath. Run as
// `wine layer_tests.exe` with DISPLAY set (Xvfb), WINEPREFIX as for
// window_test.py.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include "platform/win32/win32.h"
// After windows.h, which they need.
#include <shellapi.h>
#include <shlobj.h>
// Ours after windows.h.
#include "platform/application.h"
#include "platform/dialogs.h"
#include "platform/files.h"
#include "platform/language.h"
#undef DeleteFile
#undef MessageBox

namespace {

// Handles what is posted to the thread until done(), or a bound of 30 s that
// only guards against a hang.
template <class Done>
bool PumpUntil(Done done) {
  // The steady clock keeps the bound right even if the system time is changed during the wait.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  // The condition is tested before any message is handled, so one that already holds returns true
  // with the queue untouched.
  while (!done()) {
    if (std::chrono::steady_clock::now() > deadline) return false;
    MSG msg;
    // A null window takes messages for every window of this thread. The queue is emptied before
    // done() is asked again, so a count may move by more than one between two checks.
    while (PeekMessageW(&msg, nullptr, 0, 0, PM_REMOVE)) {
      TranslateMessage(&msg);
      DispatchMessageW(&msg);
    }
    // Gives other threads time to post instead of spinning at full load.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return true;
}

// Each test gets its own form. The controls are locals of the test's body, so they are destroyed
// before TearDown deletes the form they were built on.
class Layer : public ::testing::Test {
 protected:
  void SetUp() override { form = new TForm(nullptr); }
  void TearDown() override { delete form; }
  TForm* form = nullptr;
};

TEST_F(Layer, MemoCountsItsLinesAsTheQtMemoDoes) {
  TMemo memo(form);
  EXPECT_EQ(memo.Lines->Count(), 0);
  // An empty memo and a memo with one empty line look the same, yet they have to count as 0 and 1.
  memo.Lines->Add("");
  EXPECT_EQ(memo.Lines->Count(), 1) << "a memo showing one empty line has one";
  EXPECT_EQ(memo.Lines->Strings(0), "");
  memo.Lines->Add("RIFF");
  memo.Lines->Add("データサイズは、24ビットです。 ");
  ASSERT_EQ(memo.Lines->Count(), 3);
  EXPECT_EQ(memo.Lines->Strings(1), "RIFF");
  EXPECT_EQ(memo.Lines->Strings(2), "データサイズは、24ビットです。 ") << "the trailing blank is kept";
  // The valid indexes are 0 to 2; one past the end reads as an empty string.
  EXPECT_EQ(memo.Lines->Strings(3), "");
  memo.Lines->Clear();
  EXPECT_EQ(memo.Lines->Count(), 0);
  memo.Lines->Add("a");
  EXPECT_EQ(memo.Lines->Count(), 1) << "the first line after Clear has no empty line before it";
}

TEST_F(Layer, MemoHoldsMoreThanTheEditControlsDefaultLimit) {
  TMemo memo(form);
  const std::string line(1000, 'x');
  // 40 lines of 1000 characters make 40,000 without the line breaks, past the 32,767 an edit
  // control takes by default. The last line is the one a limit would cut, so it is compared whole.
  for (int i = 0; i < 40; ++i) memo.Lines->Add(line);
  EXPECT_EQ(memo.Lines->Count(), 40);
  EXPECT_EQ(memo.Lines->Strings(39), line);
}

TEST_F(Layer, CaptionsAndStatesGoThroughUtf16Unchanged) {
  TButton button(form);
  button.SetCaption("(2)出力ファイルの設定");
  EXPECT_EQ(button.Caption(), "(2)出力ファイルの設定");
  EXPECT_TRUE(button.Enabled());
  button.SetEnabled(false);
  EXPECT_FALSE(button.Enabled());
  // The leading blank belongs to the caption and has to come back with the rest.
  form->SetCaption(" S24_3LE(3バイト) から S24_LE(4バイト)へ変換");
  EXPECT_EQ(form->Caption(), " S24_3LE(3バイト) から S24_LE(4バイト)へ変換");
}

TEST_F(Layer, ControlsGrowToTheirTextAndNeverShrinkBelowTheirBounds) {
  TButton button(form);
  button.SetBounds(16, 8, 129, 25);
  // The short text fits, so the width stays at the 129 it was given. The long one widens the
  // button to the right only: left edge and height hold.
  button.SetCaption("(1)");
  EXPECT_EQ(button.Width(), 129);
  button.SetCaption("(1) A caption far longer than the button was designed for");
  EXPECT_GT(button.Width(), 129);
  EXPECT_EQ(button.Height(), 25);
  EXPECT_EQ(button.Left(), 16);
  TLabel label(form);
  // 20 by 5 is too small for the text in both directions, so both sizes have to grow.
  label.SetBounds(152, 16, 20, 5);
  label.SetCaption("S24_3LE, S16_LEのWAVを入力とする。");
  EXPECT_GT(label.Width(), 20);
  EXPECT_GT(label.Height(), 5);
}

// Where a control's window stands in the form's client area, in the design's
// units (pixels at 96 DPI).
RECT PlacedRect(const TControl& control, HWND form) {
  RECT at{};
  GetWindowRect(control.Handle()->hwnd, &at);
  // A RECT is laid out as two POINTs, so a count of 2 turns both corners from screen to client
  // coordinates in place.
  MapWindowPoints(nullptr, form, reinterpret_cast<POINT*>(&at), 2);
  const int dpi = platform::DpiOf(form);
  return RECT{platform::Unscaled(at.left, dpi), platform::Unscaled(at.top, dpi), platform::Unscaled(at.right, dpi),
              platform::Unscaled(at.bottom, dpi)};
}

// Gives the form a client area of width by height pixels, as a user's drag
// of its frame does.
void ResizeClient(HWND form, int width, int height) {
  // The call pushes the edges outward by the frame, so left and top turn negative and the outer
  // size is a difference. With a frame of 8 on each side, 0 to 400 becomes -8 to 408, which is 416
  // wide.
  RECT outer{0, 0, width, height};
  AdjustWindowRectEx(&outer, static_cast<DWORD>(GetWindowLongW(form, GWL_STYLE)), FALSE,
                     static_cast<DWORD>(GetWindowLongW(form, GWL_EXSTYLE)));
  // The position of 0, 0 is ignored because of SWP_NOMOVE; only the size changes.
  SetWindowPos(form, nullptr, 0, 0, outer.right - outer.left, outer.bottom - outer.top,
               SWP_NOMOVE | SWP_NOZORDER | SWP_NOACTIVATE);
}

// The window's own layout: the memo takes what the form gains, the bar its
// width, the half-rate box moves down with the bottom edge, a button stays;
// smaller than it opened, and back at that size, the form shows its layout.
TEST_F(Layer, AnchoredControlsFollowTheFormAndStayAsLaidOutBelowItsSize) {
  form->SetBounds(204, 160, 381, 286);
  TMemo memo(form);
  memo.SetBounds(16, 160, 313, 65);
  memo.SetAnchors({akLeft, akTop, akRight, akBottom});
  TProgressBar bar(form);
  bar.SetBounds(16, 136, 313, 16);
  bar.SetAnchors({akLeft, akTop, akRight});
  TCheckBox box(form);
  box.SetBounds(16, 232, 200, 17);
  box.SetAnchors({akLeft, akBottom});
  TButton button(form);
  button.SetBounds(16, 8, 129, 25);
  TLabel label(form);
  label.SetBounds(200, 10, 40, 11);
  // Tied to neither left nor right, the label moves by half of what the form gains in width: 200
  // more puts it at 300, 2 more at 201.
  label.SetAnchors({akTop});
  form->Show();
  HWND hwnd = form->Handle()->hwnd;
  const int dpi = platform::DpiOf(hwnd);
  RECT client{};
  // Measured once the form is shown; every case below grows from this size, not from the one
  // before it.
  GetClientRect(hwnd, &client);
  const int width = client.right;
  const int height = client.bottom;
  struct Case {
    int grow_x, grow_y;  // in the design's units
    RECT memo, bar;
    int box_top;
    int label_left;
  };
  // For a growth of 2 by 298 the memo's right edge goes from 329 to 331 and its bottom from 225 to
  // 523, while the box's top goes from 232 to 530. The case with negative growth expects the same
  // places as no growth, and the last one checks that coming back from it leaves no shift behind.
  const Case cases[] = {
      {0, 0, {16, 160, 329, 225}, {16, 136, 329, 152}, 232, 200},
      {200, 0, {16, 160, 529, 225}, {16, 136, 529, 152}, 232, 300},
      {0, 150, {16, 160, 329, 375}, {16, 136, 329, 152}, 382, 200},
      {2, 298, {16, 160, 331, 523}, {16, 136, 331, 152}, 530, 201},
      {-8, -3, {16, 160, 329, 225}, {16, 136, 329, 152}, 232, 200},
      {0, 0, {16, 160, 329, 225}, {16, 136, 329, 152}, 232, 200},
  };
  const auto same = [](const RECT& a, const RECT& b) {
    return a.left == b.left && a.top == b.top && a.right == b.right && a.bottom == b.bottom;
  };
  const auto text = [](const RECT& r) {
    return std::to_string(r.left) + "," + std::to_string(r.top) + "-" + std::to_string(r.right) + "," +
           std::to_string(r.bottom);
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.grow_x) + "x" + std::to_string(c.grow_y));
    // Only the growth is scaled, since the base size is already in pixels.
    ResizeClient(hwnd, width + platform::Scaled(c.grow_x, dpi), height + platform::Scaled(c.grow_y, dpi));
    EXPECT_TRUE(same(PlacedRect(memo, hwnd), c.memo)) << text(PlacedRect(memo, hwnd));
    // The size the control reports has to follow the size its window really has.
    EXPECT_EQ(memo.Width(), c.memo.right - c.memo.left);
    EXPECT_EQ(memo.Height(), c.memo.bottom - c.memo.top);
    EXPECT_TRUE(same(PlacedRect(bar, hwnd), c.bar)) << text(PlacedRect(bar, hwnd));
    EXPECT_EQ(PlacedRect(box, hwnd).top, c.box_top);
    EXPECT_EQ(PlacedRect(box, hwnd).left, 16);
    EXPECT_EQ(PlacedRect(label, hwnd).left, c.label_left);
    // The right edge comes from Width(), as a button may be wider than the bounds it was given;
    // the bottom is 8 + 25 = 33.
    EXPECT_TRUE(same(PlacedRect(button, hwnd), RECT{16, 8, 16 + button.Width(), 33})) << text(PlacedRect(button, hwnd));
  }
  // Bounds given to a grown form hold there, and the growth comes off again.
  ResizeClient(hwnd, width + platform::Scaled(50, dpi), height + platform::Scaled(20, dpi));
  // Set while the form is 50 wider and 20 taller than laid out, so the memo first stands at
  // exactly these bounds. Back at the base size its right edge is 162 - 50 = 112 and its bottom
  // 230 - 20 = 210; left and top hold.
  memo.SetBounds(12, 150, 150, 80);
  EXPECT_TRUE(same(PlacedRect(memo, hwnd), RECT{12, 150, 162, 230})) << text(PlacedRect(memo, hwnd));
  ResizeClient(hwnd, width, height);
  EXPECT_TRUE(same(PlacedRect(memo, hwnd), RECT{12, 150, 112, 210})) << text(PlacedRect(memo, hwnd));
}

// A font with no family named is the system's own (its message boxes'); a
// list takes its first installed family.
TEST_F(Layer, AFontWithoutAFamilyIsTheSystemsUiFont) {
  TButton button(form);
  const int dpi = platform::DpiOf(form->Handle()->hwnd);
  // Asks the control's window for the font it draws with, so the test sees what reached Windows
  // and not what the button remembers.
  const auto face = [&] {
    LOGFONTW font{};
    GetObjectW(reinterpret_cast<HFONT>(SendMessageW(button.Handle()->hwnd, WM_GETFONT, 0, 0)), sizeof(font), &font);
    return font;
  };
  button.SetFont(TFont{{}, 12});
  const std::wstring system = platform::MessageFont(dpi).lfFaceName;
  // Without this, two empty names would compare equal below and prove nothing.
  ASSERT_FALSE(system.empty());
  EXPECT_EQ(std::wstring(face().lfFaceName), system);
  // A negative height asks for the height of the characters; a positive one would mean the whole
  // cell, with its internal leading.
  EXPECT_EQ(face().lfHeight, -platform::Scaled(12, dpi));
  // The first family is not installed, so the second has to be taken. The machine running this
  // needs IPAPGothic.
  button.SetFont(TFont{{"No Such Family Here", "IPAPGothic", "Tahoma"}, 11});
  EXPECT_EQ(std::wstring(face().lfFaceName), L"IPAPGothic");
  EXPECT_EQ(face().lfHeight, -platform::Scaled(11, dpi));
}

TEST_F(Layer, CheckBoxReportsEachChangeOfStateOnce) {
  TCheckBox box(form);
  box.SetBounds(152, 80, 121, 17);  // a click lands inside the control
  int clicks = 0;
  box.OnClick = [&](TObject*) { ++clicks; };
  box.SetChecked(true);
  // The state does not change here, so the handler must not run again and the count stays at 1.
  box.SetChecked(true);
  EXPECT_TRUE(box.Checked());
  EXPECT_EQ(clicks, 1);
  // As the user's click arrives, on a window that is shown, through the
  // message loop.
  form->Show();
  // Posted and not sent, so nothing happens until PumpUntil handles it. The click turns the
  // checked box off, which is the second change.
  PostMessageW(box.Handle()->hwnd, BM_CLICK, 0, 0);
  EXPECT_TRUE(PumpUntil([&] { return clicks == 2; }));
  EXPECT_FALSE(box.Checked());
}

TEST_F(Layer, ButtonClickRunsItsHandler) {
  TButton button(form);
  button.SetBounds(16, 8, 129, 25);  // a click lands inside the control
  int clicks = 0;
  button.OnClick = [&](TObject* sender) {
    // The handler gets the control itself as its sender, so one handler could serve several
    // buttons.
    EXPECT_EQ(sender, &button);
    ++clicks;
  };
  form->Show();
  PostMessageW(button.Handle()->hwnd, BM_CLICK, 0, 0);
  EXPECT_TRUE(PumpUntil([&] { return clicks == 1; }));
}

TEST_F(Layer, ProgressBarRunsFromZeroToHundred) {
  TProgressBar bar(form);
  EXPECT_EQ(bar.Position(), 0);
  bar.SetPosition(37);
  EXPECT_EQ(bar.Position(), 37);
  // The top of the range has to read back as 100 itself, not one step short of it.
  bar.SetPosition(100);
  EXPECT_EQ(bar.Position(), 100);
}

TEST_F(Layer, QueuedMethodsRunOnTheWindowsThreadInTheOrderQueued) {
  std::vector<int> order;
  const auto window_thread = std::this_thread::get_id();
  std::atomic<bool> wrong_thread{false};
  std::thread worker([&] {
    for (int i = 0; i < 200; ++i) {
      // The number is captured by value because the worker's loop has moved on, or ended, when the
      // method runs. The list needs no lock: the worker only queues, and the window's thread does
      // the appending.
      form->Queue([&, i] {
        if (std::this_thread::get_id() != window_thread) wrong_thread = true;
        order.push_back(i);
      });
    }
  });
  // Joining before any message is handled also shows that Queue does not wait for the window's
  // thread; if it did, both threads would hang here.
  worker.join();
  EXPECT_TRUE(order.empty()) << "nothing runs before the window's thread handles its messages";
  ASSERT_TRUE(PumpUntil([&] { return order.size() == 200; }));
  EXPECT_FALSE(wrong_thread);
  for (int i = 0; i < 200; ++i) ASSERT_EQ(order[static_cast<std::size_t>(i)], i);
  bool ran = false;
  // No pumping follows, so the flag can only be set if Queue called the method before returning.
  form->Queue([&] { ran = true; });
  EXPECT_TRUE(ran) << "queued from the window's own thread, a method runs at once";
}

// A drop as the shell hands it to the window: a DROPFILES block with the
// names, each ended by a NUL, and a second NUL after the last.
HDROP MakeDrop(const std::vector<std::wstring>& names) {
  std::wstring list;
  // The NUL has to be appended as a character; a wide literal holding just a NUL would add
  // nothing.
  for (const auto& name : names) list += name + L'\0';
  list += L'\0';
  const SIZE_T bytes = sizeof(DROPFILES) + list.size() * sizeof(wchar_t);
  // GHND gives movable memory filled with zeros, so the drop point and the other fields not set
  // below are zero.
  HGLOBAL memory = GlobalAlloc(GHND, bytes);
  auto* drop = static_cast<DROPFILES*>(GlobalLock(memory));
  // The offset from the start of the block to the names, which follow the header directly.
  drop->pFiles = sizeof(DROPFILES);
  // Marks the names as UTF-16; otherwise they would be read as ANSI text.
  drop->fWide = TRUE;
  std::memcpy(reinterpret_cast<char*>(drop) + sizeof(DROPFILES), list.data(), list.size() * sizeof(wchar_t));
  GlobalUnlock(memory);
  // The test does not free the block: whoever handles WM_DROPFILES releases it with DragFinish.
  return static_cast<HDROP>(memory);
}

TEST_F(Layer, ASingleDroppedFileReachesOnDropFileByItsUtf8Name) {
  const auto folder = std::filesystem::temp_directory_path() / L"wavwiden-layer-テスト";
  std::filesystem::create_directories(folder);
  const auto file = folder / L"入力.wav";
  // The temporary stream closes at the end of the statement, so the file is on disk before it is
  // dropped.
  std::ofstream(file).put('x');
  std::vector<std::string> dropped;
  form->OnDropFile = [&](const std::string& name) { dropped.push_back(name); };
  EXPECT_TRUE(form->AcceptDrops());

  struct Case {
    std::vector<std::wstring> names;
    bool taken;
  } cases[] = {
      {{file.wstring()}, true},
      {{file.wstring(), file.wstring()}, false},  // two files: which one?
      {{folder.wstring()}, false},                // a folder is no input
  };
  for (const Case& c : cases) {
    dropped.clear();
    // SendMessageW returns after the window has handled the drop, so the result can be checked
    // without pumping.
    SendMessageW(form->Handle()->hwnd, WM_DROPFILES, reinterpret_cast<WPARAM>(MakeDrop(c.names)), 0);
    if (c.taken) {
      ASSERT_EQ(dropped.size(), 1U);
      EXPECT_EQ(dropped[0], platform::Utf8(file.wstring()));
    } else {
      EXPECT_TRUE(dropped.empty()) << platform::Utf8(c.names[0]);
    }
  }
  // The message is still sent by hand after this, so the form itself has to ignore it; it is not
  // enough that the shell stops offering drops.
  form->SetAcceptDrops(false);
  EXPECT_FALSE(form->AcceptDrops());
  dropped.clear();
  SendMessageW(form->Handle()->hwnd, WM_DROPFILES, reinterpret_cast<WPARAM>(MakeDrop({file.wstring()})), 0);
  EXPECT_TRUE(dropped.empty()) << "drops are off while a conversion runs";
  std::filesystem::remove_all(folder);
}

TEST_F(Layer, CloseAsksOnCloseQueryAndHidesTheForm) {
  form->Show();
  bool allow = false;
  int asked = 0;
  // The handler's answer comes back through CanClose. The first attempt is refused and the form
  // stays; the second is allowed and hides it.
  form->OnCloseQuery = [&](TObject*, bool& CanClose) {
    ++asked;
    CanClose = allow;
  };
  form->Close();
  EXPECT_TRUE(form->Visible());
  allow = true;
  // Close() and the window message have to go through the same query, hence the two calls counted
  // below.
  SendMessageW(form->Handle()->hwnd, WM_CLOSE, 0, 0);  // the close box
  EXPECT_FALSE(form->Visible());
  EXPECT_EQ(asked, 2);
}

TEST(Language, EnglishComesFromTheTranslationFile) {
  // The language is shared by the whole process, so the test goes back to Japanese before it ends.
  platform::SetLanguage(platform::Language::English);
  EXPECT_EQ(platform::Tr("TForm1", "(4)終了"), "(4) Exit");
  EXPECT_EQ(platform::Tr("Outcome", "ファイル書き込み終了"), "Finished writing the file.");
  // %1 is replaced by the number given. The blank at the end is part of the key but not of the
  // English text.
  EXPECT_EQ(platform::Tr("TForm1", "データサイズは、%1ビットです。 ", 24), "Bits per sample: 24");
  // A text that is not found comes back as it was passed in.
  EXPECT_EQ(platform::Tr("Outcome", "(4)終了"), "(4)終了") << "a text is looked up in its own context only";
  platform::SetLanguage(platform::Language::Japanese);
  EXPECT_EQ(platform::Tr("TForm1", "(4)終了"), "(4)終了");
  EXPECT_EQ(platform::Tr("TForm1", "データサイズは、%1ビットです。 ", -7), "データサイズは、-7ビットです。 ");
}

// Tags are tried in order and other languages passed over, so German before Japanese gives
// Japanese. A list with neither gives English, an empty list Japanese. Letter case and an
// underscore in place of the hyphen make no difference.
TEST(Language, TheFirstJapaneseOrEnglishTagDecides) {
  struct Case {
    std::vector<std::string> tags;
    platform::Language want;
  } cases[] = {
      {{"ja-JP"}, platform::Language::Japanese},
      {{"en-US"}, platform::Language::English},
      {{"de-DE", "ja-JP"}, platform::Language::Japanese},
      {{"fr-FR"}, platform::Language::English},
      {{}, platform::Language::Japanese},
      {{"EN_gb"}, platform::Language::English},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(platform::LanguageFor(c.tags), c.want) << (c.tags.empty() ? "(none)" : c.tags[0]);
  }
}

TEST(Helpers, FilterBecomesTheCommonDialogsNulSeparatedList) {
  // The length is given because the text holds NULs and would otherwise end after the first name.
  // The four parts with their NULs take 4 + 6 + 4 + 4 = 18, and the closing NUL makes 19.
  EXPECT_EQ(platform::Win32Filter("wav|*.wav|all|*.*"), std::wstring(L"wav\0*.wav\0all\0*.*\0\0", 19));
  // No filter gives a string with nothing in it, not one holding only the closing NULs.
  EXPECT_EQ(platform::Win32Filter(""), std::wstring());
}

TEST(Helpers, WindowMovesOntoTheWorkAreaAsLittleAsItCan) {
  const RECT area{0, 0, 1000, 700};
  struct Case {
    RECT frame;
    POINT want;
  } cases[] = {
      {{100, 100, 400, 400}, {100, 100}},   // inside: stays
      {{900, 650, 1200, 950}, {700, 400}},  // past the right and bottom edges
      {{-50, -20, 250, 280}, {0, 0}},       // past the left and top edges
      {{200, 100, 1400, 1000}, {0, 0}},     // larger than the area: top left on it
  };
  for (const Case& c : cases) {
    // The second frame is 300 by 300, so its corner moves to 1000 - 300 = 700 and 700 - 300 = 400.
    // The last is 1200 by 900; lining up its right edge would put the left at -200, so the left
    // and top edges win and it lands on 0, 0.
    const POINT at = platform::PlaceWithin(c.frame, area);
    EXPECT_EQ(at.x, c.want.x) << c.frame.left << "," << c.frame.top;
    EXPECT_EQ(at.y, c.want.y) << c.frame.left << "," << c.frame.top;
  }
}

TEST(Helpers, Utf8AndUtf16RoundTrip) {
  // The last character lies outside the 16-bit range: four bytes in UTF-8 and a surrogate pair in
  // UTF-16, which a conversion one unit at a time would break.
  const std::string text = "Z:\\tmp\\テスト 入力.wav ¥ 𝄞";
  EXPECT_EQ(platform::Utf8(platform::Wide(text)), text);
  EXPECT_EQ(platform::Wide("").size(), 0U);
}

TEST(Files, ExistsAndDeleteTakeFilesOnlyAndJapaneseNames) {
  const auto folder = std::filesystem::temp_directory_path() / L"wavwiden-files-出力";
  std::filesystem::create_directories(folder);
  const auto file = folder / L"既存.wav";
  std::ofstream(file).put('x');
  const std::string file_name = platform::Utf8(file.wstring());
  const std::string folder_name = platform::Utf8(folder.wstring());
  EXPECT_TRUE(FileExists(file_name));
  EXPECT_FALSE(FileExists(folder_name));
  // A folder is refused, and the check after it makes sure the folder is really still there.
  EXPECT_FALSE(DeleteFile(folder_name));
  EXPECT_TRUE(std::filesystem::exists(folder));
  EXPECT_TRUE(DeleteFile(file_name));
  EXPECT_FALSE(FileExists(file_name));
  // Deleting a file that is already gone reports false.
  EXPECT_FALSE(DeleteFile(file_name));
  std::filesystem::remove_all(folder);
}

}  // namespace

int main(int argc, char** argv) {
  ::testing::InitGoogleTest(&argc, argv);
  // Built before the tests run, since their forms and controls need it, and kept until they have
  // all finished.
  TApplication application;
  Application->Initialize();
  return RUN_ALL_TESTS();
}
