#pragma once
#include "platform/low/low.h"
