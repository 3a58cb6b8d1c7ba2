// A fixture tree of its own: not read as part of the package.
#include "scripts/top/top.h"
