#pragma once

#include <QImage>

#include "app/program_icon.h"

// ProgramIcon() as a Qt image, for the desktop's PNG files and the tests.
QImage DrawProgramIcon();
