/*
 * Components enter their owner's list on construction and leave it on destruction, so deleting an
 * owner deletes its whole tree; handlers run behind a catch that turns a std::exception into an
 * error box.
 */
#include "platform/classes.h"

#include <algorithm>
#include <exception>

#include "platform/application.h"
#include "platform/questions.h"

TComponent::TComponent(TComponent* Owner) : owner_(Owner) {
  if (owner_ != nullptr) owner_->components_.push_back(this);
}

TComponent::~TComponent() {
  // Owned components erase themselves from components_, so they must go while that list still
  // exists.
  DestroyComponents();
  if (owner_ != nullptr) {
    auto& siblings = owner_->components_;
    siblings.erase(std::remove(siblings.begin(), siblings.end(), this), siblings.end());
  }
}

void TComponent::DestroyComponents() {
  // Each one takes itself off the list as it goes.
  while (!components_.empty()) delete components_.back();
}

void Dispatch(const TNotifyEvent& handler, TObject* Sender) {
  if (!handler) return;
  // The lambda takes no argument, which selects the overload holding the catch.
  Dispatch([&] { handler(Sender); });
}

void Dispatch(const std::function<void()>& handler) {
  if (!handler) return;
  try {
    handler();
  } catch (const std::exception& e) {
    if (Application != nullptr) {
      Application->ShowException(e);
    } else {
      platform::CurrentQuestions().ShowException(e.what());
    }
  }
}
