// Password check of an encrypted entry against its encryption header.
#include "unzip.h"

#include "../startup/startup.h"

namespace {
const uint32_t EncryptionHeaderSize = 12;
}

// Called with the archive file at the start of the entry's data.  The header
// is read straight from the file, not through the ByteSource, and is taken
// off the compressed size so that the refill reads only the data behind it.
int VerifyEntryPassword() {
    if (!PasswordBuffer || !PasswordBuffer[0]) return 0;
    // The format counts the header in the compressed size, so an entry that
    // claims fewer than 12 bytes cannot hold it: the header cannot be read
    // whole, and the count must not wrap round.
    if (CurrentEntry.Header.CompressedSize < EncryptionHeaderSize)
        FatalReadError(ReadErrorEncryptionHeader);
    uint8_t header[EncryptionHeaderSize];
    if (_lread(ArchiveFileHandle, header, EncryptionHeaderSize) != EncryptionHeaderSize)
        FatalReadError(ReadErrorEncryptionHeader);
    CurrentEntry.Header.CompressedSize -= EncryptionHeaderSize;
    return CheckEncryptionHeader(header) == 0 ? 1 : 0;
}
