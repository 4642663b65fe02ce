/*
 * Stands in for the platform side of the decoder in native tests. Refill and flush call the test's
 * hooks when set, or else report an empty source and reset OutputCount. Allocation goes through
 * calloc, counting live blocks and recording sizes, and can fail at one chosen index. Recovery
 * jumps and fatal errors become C++ exceptions that tests can catch.
 */
#include "fakes.h"

#include <cstdlib>
#include <cstring>
#include <vector>

#include "inflate/inflate.h"
#include "startup/startup.h"

namespace fakes {
std::function<uint32_t()> refill;
std::function<int()> flush;
long liveBlocks = 0;
long allocations = 0;
long failAllocationAt = -1;
std::vector<uint32_t> allocationSizes;

void ResetHeap() {
    liveBlocks = 0;
    allocations = 0;
    failAllocationAt = -1;
    allocationSizes.clear();
}

void LoadRealMessageTable() {
    static std::vector<uint8_t> table;
    static std::vector<uint8_t> window;
    // The table is decoded once per process; later calls only point MessageTableBase at the kept
    // copy.
    if (!table.empty()) {
        MessageTableBase = table.data();
        return;
    }
    table.assign(MessageTableBlockSize, 0);
    window.assign(DecoderWindowSize, 0);
    DecoderWindow = window.data();
    InflateMessageTable(MessageStream, MessageStreamLength, table.data());
    MessageTableBase = table.data();
}
}  // namespace fakes

uint32_t RefillByteSource() {
    if (fakes::refill) return fakes::refill();
    SourceCount = 0;
    return 0;
}

int FlushOutputChunk() {
    if (fakes::flush) return fakes::flush();
    OutputCount = 0;
    return 0;
}

void* LocalBlockAlloc(uint32_t size) {
    long index = fakes::allocations++;
    // The index is taken before this check, so a refused request still advances allocations but
    // records no size.
    if (index == fakes::failAllocationAt) return nullptr;
    fakes::allocationSizes.push_back(size);
    // A zero size asks calloc for one byte, so the block is still counted and later freed.
    void* block = std::calloc(1, size ? size : 1);
    if (block) ++fakes::liveBlocks;
    return block;
}

void LocalBlockFree(void* block) {
    if (!block) return;
    --fakes::liveBlocks;
    std::free(block);
}

void JumpToRecoveryPoint(int code) { throw RecoveryJump{code}; }
void FatalError(const char* text) { throw FatalErrorRaised(text ? text : ""); }
void FatalHeaderCorrupt() { FatalError(HeaderCorruptText); }
