#pragma once
#include "platform/util/util.h"
#include "platform/other/other.h"
