#include "platform/low/low.h"
#include "app/mid/mid.h"
