#pragma once

#include <functional>
#include <initializer_list>
#include <string>
#include <string_view>

#include "platform/classes.h"
#include "platform/controls.h"

class QImage;
class QWidget;
class FormWidget;

// A top-level window that holds controls. It stays hidden until shown. Its
// bounds are the outer size of the window, frame included, as near as the
// window manager allows; the controls are placed in its client area.
class TForm : public TComponent {
 public:
  explicit TForm(TComponent* Owner);
  ~TForm() override;

  std::string Caption() const;
  void SetCaption(std::string_view Caption);

  void SetBounds(int Left, int Top, int Width, int Height);
  void SetFont(const TFont& Font);
  void SetIcon(const QImage& Icon);

  // The order in which Tab walks the controls.
  void SetTabOrder(std::initializer_list<TControl*> Controls);

  void Show();
  bool Visible() const;

  // Closes the window; closing the main form ends the application's message
  // loop. The title bar's close box does the same.
  void Close();

  // A single local file dropped onto the window, by name as the file system
  // spells it. Nothing is accepted while this is empty.
  std::function<void(const std::string& FileName)> OnDropFile;

  QWidget* Widget() const;

 private:
  friend class FormWidget;
  void Closed();
  void FitOuterSize();

  FormWidget* widget_;
  int outer_width_ = 0;
  int outer_height_ = 0;
  int min_client_width_ = 0;
  int min_client_height_ = 0;
  bool outer_size_fitted_ = false;
};
