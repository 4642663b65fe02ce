// What the decoder needs from outside itself, for the fuzzer: the refill and
// flush hooks the target sets, heap blocks, and a fatal error that must
// never happen (the heap does not run out here).
#include <cstdlib>

#include "fuzz_fakes.h"
#include "inflate/inflate.h"
#include "startup/startup.h"

uint32_t (*FuzzRefill)() = nullptr;
int (*FuzzFlush)() = nullptr;
long FuzzLiveBlocks = 0;

const char NotEnoughMemoryText[] = "not enough memory";

uint32_t RefillByteSource() {
    if (FuzzRefill) return FuzzRefill();
    SourceCount = 0;
    return 0;
}

int FlushOutputChunk() {
    if (FuzzFlush) return FuzzFlush();
    OutputCount = 0;
    return 0;
}

void* LocalBlockAlloc(uint32_t size) {
    void* block = std::calloc(1, size ? size : 1);
    if (block) ++FuzzLiveBlocks;
    return block;
}

void LocalBlockFree(void* block) {
    if (!block) return;
    --FuzzLiveBlocks;
    std::free(block);
}

void FatalError(const char*) { std::abort(); }
