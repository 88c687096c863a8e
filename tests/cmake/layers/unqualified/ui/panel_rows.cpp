#include "tap_row.h"
