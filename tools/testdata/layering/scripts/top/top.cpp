#include "scripts/top/top.h"
#include "testing/help.h"
