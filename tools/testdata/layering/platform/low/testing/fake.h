#pragma once
#include "platform/low/low.h"
#include "testing/help.h"
