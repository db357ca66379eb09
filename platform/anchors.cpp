#include <algorithm>

#include "platform/controls.h"

namespace platform {
namespace {

// The shift of a control's near edge and the change of its size along one
// direction of a form grown by `growth`.
struct Shift {
  int move = 0;
  int stretch = 0;
};

Shift ShiftFor(bool near, bool far, int growth) {
  growth = std::max(growth, 0);
  if (near && far) return {0, growth};
  if (far) return {growth, 0};
  if (near) return {0, 0};
  return {growth / 2, 0};
}

}  // namespace

Bounds Anchored(const Bounds& laid_out, TAnchors anchors, int grow_x, int grow_y) {
  const Shift x = ShiftFor(anchors.Contains(akLeft), anchors.Contains(akRight), grow_x);
  const Shift y = ShiftFor(anchors.Contains(akTop), anchors.Contains(akBottom), grow_y);
  return {laid_out.Left + x.move, laid_out.Top + y.move, laid_out.Width + x.stretch, laid_out.Height + y.stretch};
}

Bounds Unanchored(const Bounds& placed, TAnchors anchors, int grow_x, int grow_y) {
  const Shift x = ShiftFor(anchors.Contains(akLeft), anchors.Contains(akRight), grow_x);
  const Shift y = ShiftFor(anchors.Contains(akTop), anchors.Contains(akBottom), grow_y);
  return {placed.Left - x.move, placed.Top - y.move, placed.Width - x.stretch, placed.Height - y.stretch};
}

}  // namespace platform
