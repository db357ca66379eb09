#pragma once

#include "platform/graphics.h"

// The program's icon, 32 by 32: "S24_3LE" above a downward arrow above
// "S24_LE", white on blue, in a 3-by-5 pixel lettering so that it stays sharp
// at its own size.
TIcon ProgramIcon();
