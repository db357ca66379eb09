#pragma once

#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "platform/classes.h"
#include "platform/controls.h"
#include "platform/graphics.h"

class FormWidget;

// A top-level window that holds controls. It stays hidden until shown. Its
// bounds are the outer size of the window, frame included, as near as the
// window manager allows; the controls are placed in its client area. The
// window is never smaller than its controls need, and opens at its position
// moved as little as it takes to lie on the screen's free area. Its controls
// are laid out for the client area it opens with; made larger, it moves and
// stretches them by their anchors.
class TForm : public TComponent {
 public:
  explicit TForm(TComponent* Owner);
  ~TForm() override;

  std::string Caption() const;
  void SetCaption(std::string_view Caption);

  void SetBounds(int Left, int Top, int Width, int Height);
  void SetFont(const TFont& Font);
  void SetIcon(const TIcon& Icon);

  // The order in which Tab walks the controls.
  void SetTabOrder(std::initializer_list<TControl*> Controls);

  void Show();
  bool Visible() const;

  // Closes the window; closing the main form ends the application's message
  // loop. The title bar's close box does the same.
  void Close();

  // Asked before the window closes, by Close or the close box: setting
  // CanClose to false keeps it open.
  std::function<void(TObject* Sender, bool& CanClose)> OnCloseQuery;

  // A single local file dropped onto the window, by name as the file system
  // spells it. Nothing is accepted while this is empty or drops are off.
  std::function<void(const std::string& FileName)> OnDropFile;
  bool AcceptDrops() const;
  void SetAcceptDrops(bool Accept);

  // Runs Method on the window's thread, from any thread: at once when called
  // there, otherwise queued behind what was queued before it, to run once the
  // message loop gets to it; the caller does not wait. A method still queued
  // when the window is destroyed does not run.
  void Queue(std::function<void()> Method);

  // The toolkit's window underneath (platform/controls.h).
  platform::NativeWidget* Handle() const { return widget_; }

 private:
  // The implementation's window class, which tells the form of its events.
  friend class FormWidget;
  // Controls join their form's list as they are made and leave it as they go.
  friend class TControl;
  void Closed();
  void FitOuterSize();
  void FitControls();
  void KeepOnScreen();

  // How much wider and taller the client area is than its laid-out size
  // (never less than nothing), and the controls put in place for it.
  int GrowthX() const;
  int GrowthY() const;
  void PlaceControls();
  void LayOutFor(int Width, int Height);

  std::vector<TControl*> controls_;
  // The client area's size that the controls are laid out for.
  int laid_out_width_ = 0;
  int laid_out_height_ = 0;

  platform::NativeWidget* widget_;
  const std::thread::id thread_ = std::this_thread::get_id();
  int outer_width_ = 0;
  int outer_height_ = 0;
  int min_client_width_ = 0;
  int min_client_height_ = 0;
  bool outer_size_fitted_ = false;
};
