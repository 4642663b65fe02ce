// Zero-filled blocks from the local heap.
#include "startup.h"

void* LocalBlockAlloc(uint32_t size) { return reinterpret_cast<void*>(LocalAlloc(LPTR, size)); }

void LocalBlockFree(void* block) {
    if (block) LocalFree(reinterpret_cast<HLOCAL>(block));
}
