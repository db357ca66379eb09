#pragma once

#include <string>
#include <string_view>

#include "platform/classes.h"

// The file dialogs. They have no place in the window: Execute asks through
// the user questions (platform/questions.h) and, when the user confirms a
// name, FileName holds it as the file system spells it.
class TFileDialog : public TComponent {
 public:
  const std::string& FileName() const { return file_name_; }
  void SetFileName(std::string_view FileName) { file_name_ = FileName; }

  const std::string& DefaultExt() const { return default_ext_; }
  void SetDefaultExt(std::string_view DefaultExt) { default_ext_ = DefaultExt; }

  // "description|patterns|description|patterns", the first entry selected.
  const std::string& Filter() const { return filter_; }
  void SetFilter(std::string_view Filter) { filter_ = Filter; }

  // Empty: the system's own title.
  const std::string& Title() const { return title_; }
  void SetTitle(std::string_view Title) { title_ = Title; }

  // True when the user confirmed a name, false when the dialog was cancelled
  // (FileName then keeps what it held).
  virtual bool Execute() = 0;

 protected:
  using TComponent::TComponent;

 private:
  std::string file_name_;
  std::string default_ext_;
  std::string filter_;
  std::string title_;
};

// Asks for a file to read. The named file need not exist.
class TOpenDialog : public TFileDialog {
 public:
  explicit TOpenDialog(TComponent* Owner) : TFileDialog(Owner) {}
  bool Execute() override;
};

// Asks for a file to write. It does not ask about an existing file; the caller
// does that itself.
class TSaveDialog : public TFileDialog {
 public:
  explicit TSaveDialog(TComponent* Owner) : TFileDialog(Owner) {}
  bool Execute() override;
};
