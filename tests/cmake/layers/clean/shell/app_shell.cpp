#include "study/notes_view.h"
#include "ui/tap_row.h"
