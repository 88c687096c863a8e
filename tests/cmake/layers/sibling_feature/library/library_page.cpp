#include "study/notes_view.h"
