#pragma once
#include "app/mid/mid.h"
#include "docs/notes.h"
