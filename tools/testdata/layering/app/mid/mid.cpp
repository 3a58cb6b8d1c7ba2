#include "mid.h"
#include "platform/other/other.h"
#include "platform/low/low.h"
