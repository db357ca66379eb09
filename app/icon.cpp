/*
 * Passes the icon's drawing through the platform layer's Qt conversion.
 */
#include "app/icon.h"

#include "platform/qt/widgets.h"

QImage DrawProgramIcon() { return platform::QtImage(ProgramIcon()); }
