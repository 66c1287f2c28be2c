#include <gtest/gtest.h>
#include "engine/winmm/WinMmMidiService.h"
#include "tests/support/winmm/StandInWinmm.h"
