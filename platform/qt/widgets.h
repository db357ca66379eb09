#pragma once

// The Qt implementation of the widget layer, as its own sources and the
// window's tests see it: the Qt widget behind each control and form, and the
// conversions between our types and Qt's. Nothing outside the Qt
// implementation and the tests includes this.

#include <QImage>
#include <QPoint>
#include <QRect>
#include <QString>
#include <QWidget>
#include <string>
#include <string_view>
#include <vector>

#include "platform/controls.h"
#include "platform/forms.h"
#include "platform/graphics.h"
#include "platform/questions.h"

class QDropEvent;
class QFileDialog;

namespace platform {

// A NativeWidget is a QWidget here.
inline QWidget* QtWidget(NativeWidget* widget) { return reinterpret_cast<QWidget*>(widget); }
inline NativeWidget* Native(QWidget* widget) { return reinterpret_cast<NativeWidget*>(widget); }

inline QWidget* QtWidget(const TControl& control) { return QtWidget(control.Handle()); }
inline QWidget* QtWidget(const TControl* control) { return QtWidget(control->Handle()); }
inline QWidget* QtWidget(const TForm& form) { return QtWidget(form.Handle()); }
inline QWidget* QtWidget(const TForm* form) { return QtWidget(form->Handle()); }

// Our texts are UTF-8.
inline QString FromUtf8(std::string_view text) {
  return QString::fromUtf8(text.data(), static_cast<qsizetype>(text.size()));
}
inline std::string ToUtf8(const QString& text) { return text.toUtf8().toStdString(); }

// Puts a font on a widget, over what the widget had.
void ApplyFont(QWidget& widget, const TFont& Font);

// The icon as a Qt image (ARGB32).
QImage QtImage(const TIcon& Icon);

// A drag entering, moving over or dropped onto the form or one of its
// controls: accepted and, when dropped, handed to the form's OnDropFile, or
// refused.
void FileDrag(TForm& form, QDropEvent* event);

// Where a window of frame's size and position goes to lie within available:
// moved left and up as far as it reaches past the right and bottom edges,
// then right and down onto the left and top edges, so that a window larger
// than the area keeps its title bar and left edge on it.
QPoint PlaceWithin(const QRect& frame, const QRect& available);

// Qt's own dialogs: QFileDialog and QMessageBox.
Questions& QtQuestions();

// Sizes Qt's file dialog to fit within `available` (a screen's free area, in
// Qt's pixels), at most as large as Qt would make it, and its detail view's
// Size, Type and Date columns to their longest usual texts, widening the dialog
// for them as far as `available` allows (the name column gives way beyond).
void FitFileDialog(QFileDialog& dialog, const QRect& available);

// Turns a filter in the "wav|*.wav|all|*.*" form into Qt's name filters
// ("wav (*.wav)", "all (*)"), in the same order. "*.*" lists every file, also
// one without a dot in its name.
std::vector<std::string> QtNameFilters(std::string_view filter);

}  // namespace platform
