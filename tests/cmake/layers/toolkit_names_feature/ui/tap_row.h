#pragma once

#include "study/highlights_panel.h"
