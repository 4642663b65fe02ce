// Test doubles for what the portable code needs from the Windows side.
#pragma once

#include <cstdint>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

// FatalError in the native build throws this instead of jumping.
struct FatalErrorRaised : std::runtime_error {
    explicit FatalErrorRaised(const std::string& text) : std::runtime_error(text) {}
};

// Recovery-point jumps that are not fatal errors (Cancel, Abort) throw this.
struct RecoveryJump {
    int code;
};

namespace fakes {
// RefillByteSource / FlushOutputChunk call these when set; otherwise the
// refill brings nothing and the flush behaves like the resource-mode flush.
extern std::function<uint32_t()> refill;
extern std::function<int()> flush;

// Heap accounting for LocalBlockAlloc / LocalBlockFree.
extern long liveBlocks;
extern long allocations;
// When >= 0, the allocation with this index (0-based, counted from the last
// reset) fails.
extern long failAllocationAt;
// Sizes of the blocks allocated since the last reset, in order.
extern std::vector<uint32_t> allocationSizes;
void ResetHeap();

// Loads the real message table into MessageTableBase (inflated natively with
// our decoder), so that MessageTableEntry works in native tests.
void LoadRealMessageTable();
}  // namespace fakes
