// Hooks of the fuzzer's stand-ins for the extraction engine.
#pragma once

#include <cstdint>

extern uint32_t (*FuzzRefill)();
extern int (*FuzzFlush)();
extern long FuzzLiveBlocks;
