#pragma once
#include "valves/SwitchCombination.h"
