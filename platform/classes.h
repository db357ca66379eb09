#pragma once

#include <functional>
#include <vector>

// The roots of the widget layer: every object a handler can receive as its
// Sender, and the ownership of components by their owner.

class TObject {
 public:
  TObject() = default;
  TObject(const TObject&) = delete;
  TObject& operator=(const TObject&) = delete;
  virtual ~TObject() = default;
};

// A click or change handler; Sender is the control that raised it.
using TNotifyEvent = std::function<void(TObject* Sender)>;

// A component belongs to its owner, which destroys it with itself. A
// component destroyed earlier leaves its owner's list on its own.
class TComponent : public TObject {
 public:
  explicit TComponent(TComponent* Owner);
  ~TComponent() override;

  TComponent* Owner() const { return owner_; }

 protected:
  // Destroys every owned component, the newest first. A derived class whose
  // components hang on something it destroys itself calls this first.
  void DestroyComponents();

 private:
  TComponent* owner_;
  std::vector<TComponent*> components_;
};

// Runs a handler as the message dispatch does: a std::exception thrown by it
// is shown in the application's error box and goes no further.
void Dispatch(const TNotifyEvent& handler, TObject* Sender);
void Dispatch(const std::function<void()>& handler);
