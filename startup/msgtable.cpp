// Lookup in the loaded message table.
#include "startup.h"

uint8_t* MessageTableBase;

const char* MessageTableEntry(int index) {
    return reinterpret_cast<const char*>(MessageTableBase + MessageOffsets[index]);
}
