// Lookup in the loaded message table.
#include "../inflate/inflate.h"
#include "startup.h"

uint8_t* MessageTableBase;

const char* MessageTableEntry(int index) {
    return reinterpret_cast<const char*>(MessageTableBase + MessageOffsets[index]);
}

enum { GuardFirst = 0xDE, GuardSecond = 0xAD };

// Inflates a table stream into a fresh 5619-byte block: 5617 bytes of room
// and two guard bytes.  The decoder never writes past the block; a table
// that inflates beyond its room runs over the guards, and the answer is 0.
int InflateMessageTable(const uint8_t* stream, uint32_t length, uint8_t* table) {
    table[MessageTableRoom] = GuardFirst;
    table[MessageTableRoom + 1] = GuardSecond;
    SourcePointer = stream;
    SourceCount = length;
    OutputPointer = table;
    ResourceEnd = table + MessageTableBlockSize;
    ResourceMode = 1;
    InflateStream();
    ResourceMode = 0;
    SourcePointer = 0;
    return table[MessageTableRoom] == GuardFirst && table[MessageTableRoom + 1] == GuardSecond;
}
