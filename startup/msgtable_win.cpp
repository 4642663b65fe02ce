// Loading the compressed message table at start-up.
#include "../inflate/inflate.h"
#include "startup.h"

enum { GuardFirst = 0xDE, GuardSecond = 0xAD };

void LoadMessageTable() {
    uint8_t* table = static_cast<uint8_t*>(LocalBlockAlloc(MessageTableBlockSize));
    if (!table) FatalHeaderCorrupt();
    table[MessageTableRoom] = GuardFirst;
    table[MessageTableRoom + 1] = GuardSecond;

    // The decoder never writes past the block; a table that inflates beyond
    // its room runs over the guard bytes and is caught below.
    SourcePointer = MessageStream;
    SourceCount = MessageStreamLength;
    OutputPointer = table;
    ResourceEnd = table + MessageTableBlockSize;
    ResourceMode = 1;
    InflateStream();
    ResourceMode = 0;
    if (table[MessageTableRoom] != GuardFirst || table[MessageTableRoom + 1] != GuardSecond)
        FatalHeaderCorrupt();
    SourcePointer = 0;

    // The texts are stored in the OEM code page; the dialog template after
    // them is UTF-16 and stays as it is.
    OemToCharBuffA(reinterpret_cast<char*>(table), reinterpret_cast<char*>(table),
                   MessageOffsets[MsgMainDialogTemplate]);

    MessageTableBase =
        static_cast<uint8_t*>(GlobalLock(GlobalAlloc(GMEM_FIXED | GMEM_ZEROINIT, MessageTableBlockSize)));
    if (!MessageTableBase) FatalHeaderCorrupt();
    BlockCopy(MessageTableBase, table, MessageTableBlockSize);
    LocalBlockFree(table);
}
