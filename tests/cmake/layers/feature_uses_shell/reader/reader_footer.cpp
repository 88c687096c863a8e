#include "shell/app_shell.h"
