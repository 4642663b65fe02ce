// Initialisation: our own file opened as the archive, the image checks, the
// decoder's window and the I/O buffers, the message table and the text block.
#include "../inflate/inflate.h"
#include "../unzip/unzip.h"
#include "startup.h"

// Prepares everything an extraction needs from our own file, in a fixed order. The CRC table comes
// before the prefix check that uses it, and the message table before the end-record check whose
// error text comes from it. CheckImageEntryPoint reads the PE header through a separate handle.
// ReleaseIoResources undoes the allocations and handles at teardown. Every failure goes through
// FatalHeaderCorrupt or FatalError, which at start-up end the process.
enum { DosHeaderBytes = 64, NtHeaderBytes = 248, EntryPointField = 40, NewHeaderField = 60 };

// A null here is not reported at once: InitializeExtractor checks both buffers together with the
// decoder window.
void AllocateIoBuffers() {
    InputBuffer = static_cast<uint8_t*>(LocalBlockAlloc(IoBufferSize));
    OutputBuffer = static_cast<uint8_t*>(LocalBlockAlloc(IoBufferSize));
}

// Reads the whole prefix (everything before the archive) into a zeroed global copy, because
// ComputePrefixCrc overwrites the stored-CRC field in it with zeros before summing. A zero length,
// no memory, a short read or a CRC mismatch each counts as a corrupt header.
void VerifyPrefixCrc(uint32_t prefixLength, uint32_t storedCrc, const uint8_t* marker) {
    if (prefixLength == 0) FatalHeaderCorrupt();
    HGLOBAL handle = GlobalAlloc(GMEM_MOVEABLE | GMEM_ZEROINIT, prefixLength);
    uint8_t* copy = handle ? static_cast<uint8_t*>(GlobalLock(handle)) : 0;
    if (!copy) FatalHeaderCorrupt();
    if (_llseek(ArchiveFileHandle, 0, FILE_BEGIN) != 0) FatalHeaderCorrupt();
    if (_lread(ArchiveFileHandle, copy, prefixLength) != prefixLength) FatalHeaderCorrupt();

    uint32_t crc;
    int fromSectionTable = (SettingsRecord.SettingsFlags & FlagCrcFromSectionTable) != 0;
    if (!ComputePrefixCrc(copy, prefixLength, marker, fromSectionTable, &crc) || crc != storedCrc)
        FatalHeaderCorrupt();
    GlobalUnlock(handle);
    GlobalFree(handle);
}

void InitializeExtractor() {
    AssembleSignatures();
    BuildCrc32Table();
    OpenArchiveFile();

    uint32_t storedCrc = SettingsRecord.StoredPrefixCrc;
    if (storedCrc) {
        uint8_t marker[8];
        // The marker is copied out of the volatile record into a plain array, so ComputePrefixCrc
        // can take an ordinary pointer to it.
        for (int i = 0; i < 8; ++i) marker[i] = SettingsRecord.SettingsMarker[i];
        VerifyPrefixCrc(SettingsRecord.ArchiveOffset, storedCrc, marker);
    }

    uint32_t flags = SettingsRecord.SettingsFlags;
    SpannedSet = (flags & FlagSpannedSet) != 0;
    SpannedUsesExe = (flags & FlagSpannedUsesExe) != 0;

    DecoderWindow = static_cast<uint8_t*>(LocalBlockAlloc(DecoderWindowSize));
    AllocateIoBuffers();
    if (!DecoderWindow || !InputBuffer || !OutputBuffer) FatalHeaderCorrupt();

    // Loaded before the end-record check, because the FatalError there takes its text from the
    // table.
    LoadMessageTable();
    if (SpannedSet) SwitchToDisk(1, 1);
    ReadSettingsTextBlock();

    uint32_t endRecord = SettingsRecord.EndRecordOffset;
    if (SpannedSet || endRecord == 0) return;
    // A failed seek answers -1, which must not pass for an offset of 0xFFFFFFFF.
    uint8_t signature[4];
    LONG position = _llseek(ArchiveFileHandle, static_cast<LONG>(endRecord), FILE_BEGIN);
    if (position == HFILE_ERROR || static_cast<uint32_t>(position) != endRecord ||
        _lread(ArchiveFileHandle, signature, 4) != 4 ||
        BlocksDiffer(signature, EndRecordSignature, 4))
        FatalError(MessageTableEntry(MsgDamagedImage));
}

// Compares the entry point in our PE header with the one the builder
// recorded; a second handle of our own, so the archive's position is kept.
int CheckImageEntryPoint() {
    uint8_t* header = static_cast<uint8_t*>(LocalBlockAlloc(NtHeaderBytes));
    if (!header) return 0;
    int matches = 0;
    HFILE file = _lopen(OwnPath, OF_READ | OF_SHARE_DENY_NONE);
    if (file != HFILE_ERROR) {
        if (_lread(file, header, DosHeaderBytes) == DosHeaderBytes) {
            // e_lfanew, read little-endian from the DOS header; a negative value is refused before
            // the seek.
            LONG newHeader = static_cast<LONG>(header[NewHeaderField] | (header[NewHeaderField + 1] << 8) |
                                               (header[NewHeaderField + 2] << 16) |
                                               (static_cast<uint32_t>(header[NewHeaderField + 3]) << 24));
            if (newHeader >= 0 && _llseek(file, newHeader, FILE_BEGIN) == newHeader &&
                _lread(file, header, NtHeaderBytes) == NtHeaderBytes) {
                // Offset 40 of the NT headers is AddressOfEntryPoint: 4 bytes of signature and 20
                // of file header, then 16 into the optional header.
                uint32_t entry = header[EntryPointField] | (header[EntryPointField + 1] << 8) |
                                 (header[EntryPointField + 2] << 16) |
                                 (static_cast<uint32_t>(header[EntryPointField + 3]) << 24);
                matches = entry == SettingsRecord.ExpectedEntryPoint;
            }
        }
        _lclose(file);
    }
    LocalBlockFree(header);
    return matches;
}

void ReleaseIoResources() {
    LocalBlockFree(DecoderWindow);
    LocalBlockFree(InputBuffer);
    LocalBlockFree(OutputBuffer);
    // Pointers and handles go back to 0, so a second call frees and closes nothing twice.
    DecoderWindow = InputBuffer = OutputBuffer = 0;
    if (ArchiveFileHandle && ArchiveFileHandle != HFILE_ERROR) _lclose(ArchiveFileHandle);
    if (OutputFileHandle && OutputFileHandle != HFILE_ERROR) _lclose(OutputFileHandle);
    ArchiveFileHandle = OutputFileHandle = 0;
}
