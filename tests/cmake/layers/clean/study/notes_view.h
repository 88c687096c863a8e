#pragma once

#include "core/halvo_controller.h"
#include "ui/tap_row.h"
