// Loading the compressed message table at start-up.
#include "startup.h"

void LoadMessageTable() {
    uint8_t* table = static_cast<uint8_t*>(LocalBlockAlloc(MessageTableBlockSize));
    if (!table) FatalHeaderCorrupt();
    if (!InflateMessageTable(MessageStream, MessageStreamLength, table)) FatalHeaderCorrupt();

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
