// The widget layer's public headers, compiled with no Qt on the include
// path: a header that named a Qt type or included one of Qt's would stop
// this build, so that another implementation of the layer can stand beside
// the Qt one without Qt.
#include "platform/application.h"
#include "platform/classes.h"
#include "platform/controls.h"
#include "platform/dialogs.h"
#include "platform/files.h"
#include "platform/forms.h"
#include "platform/graphics.h"
#include "platform/language.h"
#include "platform/questions.h"

// The window's code names these as the Parts do, whatever windows.h did.
static_assert(MB_OK == 0 && MB_YESNO == 4 && IDOK == 1 && IDCANCEL == 2 && IDYES == 6 && IDNO == 7);
