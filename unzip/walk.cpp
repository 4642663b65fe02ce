// The extraction driver and the walk over the archive's records.
//
// The archive is read front to back from its first record, by the four-byte
// signature in front of each record; the central directory is never used to
// find entries.  Headers are read with direct reads of their exact length
// and whatever is not needed is passed over by relative seeks; only entry
// data goes through the ByteSource.
#include "unzip.h"

#include "../startup/startup.h"

namespace {
// Fixed bytes after each record's signature.
enum { LocalHeaderBytes = 26, CentralHeaderBytes = 42, EndRecordBytes = 18 };
// Offsets within the 42 bytes after a central directory header's signature.
enum { CentralNameLength = 24, CentralExtraLength = 26, CentralCommentLength = 28 };
// Offset of the comment length within the 18 bytes after the end record's.
enum { EndCommentLength = 16 };
// General purpose flag bits.
enum { FlagEncrypted = 0x1, FlagDescriptor = 0x8 };
// A data descriptor: signature, CRC-32, compressed and uncompressed size.
const uint32_t DataDescriptorBytes = 16;
enum { PasswordMessageSize = 300 };

uint16_t Word(const uint8_t* at) { return static_cast<uint16_t>(at[0] | (at[1] << 8)); }

// In a spanned set, what a skip would pass over beyond the end of this
// disk's file lies at the start of the next disk's file (or further on).
// The skip stops at the end of the file; the next read then comes up short
// and moves on to the next disk, where the rest is passed over before the
// read is made again.  Without it, the rest of a passed-over entry's data
// would be read as four-byte words, and every record behind it would be
// missed unless that rest happened to be a multiple of four bytes long.
uint32_t SkipOnNextDisk;

// Bytes between the position and the end of this disk's file; all of them
// when that cannot be told.
uint32_t LeftOnThisDisk() {
    int32_t here = SeekArchive(0, SeekFromCurrent);
    if (here == FileError) return 0xFFFFFFFFu;
    int32_t end = SeekArchive(0, SeekFromEnd);
    SeekArchive(here, SeekFromStart);
    if (end == FileError) return 0xFFFFFFFFu;
    return end > here ? static_cast<uint32_t>(end - here) : 0;
}

// Counts are unsigned: a size of 2 GiB or more is passed over in steps, so
// that the walk only ever moves forward and a damaged size cannot lead it
// back to a record it has read.  Where the result is unsure, the next read
// comes up short.
void SkipBytes(uint32_t count) {
    if (SpannedSet && count) {
        uint32_t left = LeftOnThisDisk();
        if (count > left) {
            uint32_t beyond = count - left;
            SkipOnNextDisk = SkipOnNextDisk > 0xFFFFFFFFu - beyond ? 0xFFFFFFFFu : SkipOnNextDisk + beyond;
            count = left;
        }
    }
    const uint32_t step = 0x40000000u;
    for (; count > step; count -= step) SeekArchive(static_cast<int32_t>(step), SeekFromCurrent);
    if (count) SeekArchive(static_cast<int32_t>(count), SeekFromCurrent);
}

int ReadExactly(void* buffer, uint32_t count) {
    return ReadArchive(buffer, count) == count;
}

// Moves on past every disk that the carried skip covers to its end.
void NextDisk() {
    for (;;) {
        SwitchToDisk(static_cast<uint16_t>(CurrentDiskNumber + 1), SpannedUsesExe);
        uint32_t carried = SkipOnNextDisk;
        SkipOnNextDisk = 0;
        if (!carried) return;
        SkipBytes(carried);
        if (!SkipOnNextDisk && LeftOnThisDisk() != 0) return;
    }
}

NORETURN void InvalidHeader() { FatalError(MessageTableEntry(MsgInvalidHeader)); }

void CheckNameLength(uint16_t length) {
    if (length > EntryNameLimit) FatalError(MessageTableEntry(MsgNameTooLong));
}

void PositionArchive() {
    SkipOnNextDisk = 0;
    if (SpannedSet) SwitchToDisk(1, SpannedUsesExe);
    // A set of .ZIP files starts at offset 0 of its first file.  A failed
    // seek answers -1, which must not pass for an offset of 0xFFFFFFFF.
    uint32_t start = (SpannedSet && !SpannedUsesExe) ? 0 : SettingsRecord.ArchiveOffset;
    int32_t position = SeekArchive(static_cast<int32_t>(start), SeekFromStart);
    if (position == FileError || static_cast<uint32_t>(position) != start)
        FatalError(MessageTableEntry(MsgSeekError));
}

NORETURN void RefusePassword() {
    char text[PasswordMessageSize];
    int index = (PasswordBuffer && PasswordBuffer[0]) ? MsgWrongPassword : MsgNoPassword;
    FormatMessageWithText(text, sizeof text, index, CurrentEntry.EntryPath);
    FatalError(text);
}
}  // namespace

// 0 when the walk reached its end, else the code of the jump that ended it:
// 1 Cancel at an overwrite question, 2 a failure or an abort.
int RunExtraction() {
    ExtractionRunning = 1;
    RecoveryFrame frame;
    RecoveryFrame* volatile previous = CurrentRecoveryPoint;
    volatile int code = 0;
    CurrentRecoveryPoint = &frame;
    if (__builtin_setjmp(frame.Registers)) {
        code = RecoveryCode;
        ShowRunCursor(1);
        // The partly written file stays, without its time stamp.
        if (OutputFileHandle != 0 && OutputFileHandle != FileError) CloseFileHandle(OutputFileHandle);
        OutputFileHandle = 0;
    } else {
        ShowRunCursor(1);
        PositionArchive();
        WalkArchiveRecords();
    }
    ShowRunCursor(0);
    ExtractionRunning = 0;
    // No entry is current any more: nothing is left for a refill to read.
    CurrentEntry.Header.CompressedSize = 0;
    CurrentRecoveryPoint = previous;
    return code;
}

// Kept out of RunExtraction: a function that calls __builtin_setjmp keeps
// every variable of its frame in memory, and the walk inlined there made
// the stub 256 bytes larger.
__attribute__((noinline)) void WalkArchiveRecords() {
    for (;;) {
        uint8_t signature[4];
        if (!ReadExactly(signature, 4)) {
            if (!SpannedSet) FatalReadError(ReadErrorSignature);
            NextDisk();
            if (!ReadExactly(signature, 4)) FatalReadError(ReadErrorSignatureAfterSwitch);
        }
        if (!BlocksDiffer(signature, LocalHeaderSignature, 4)) {
            ProcessLocalHeader();
        } else if (!BlocksDiffer(signature, SpanningSignature, 4)) {
            if (!SpannedSet) InvalidHeader();
        } else if (!BlocksDiffer(signature, CentralHeaderSignature, 4)) {
            // A spanned set ends at its first central directory header.
            if (SpannedSet) return;
            SkipCentralHeader();
        } else if (!BlocksDiffer(signature, EndRecordSignature, 4)) {
            SkipEndRecord();
            return;
        } else if (!BlocksDiffer(signature, TemporarySpanningMarker, 4)) {
            // passed over in either kind of archive
        } else if (!SpannedSet) {
            InvalidHeader();
        }
        // In a spanned set any other four bytes are dropped.
    }
}

// Called right after a local header's signature; returns with the archive
// after the entry's data and data descriptor.
void ProcessLocalHeader() {
    LocalHeader& header = CurrentEntry.Header;
    if (!ReadExactly(&header, LocalHeaderBytes)) {
        if (!SpannedSet) FatalReadError(ReadErrorHeader);
        // The bytes read before the change of disk are dropped.
        NextDisk();
        if (!ReadExactly(&header, LocalHeaderBytes)) FatalReadError(ReadErrorHeaderAfterSwitch);
    }
    EncryptedFlag = (header.Flags & FlagEncrypted) ? 1 : 0;
    CurrentEntry.DescriptorFlag = (header.Flags & FlagDescriptor) ? 1 : 0;
    CheckNameLength(header.NameLength);
    char* name = CurrentEntry.EntryPath;
    ReadArchiveString(header.NameLength, name);
    SkipBytes(header.ExtraLength);
    BlockCopy(CurrentEntry.EntryDisplayPath, name, header.NameLength + 1u);

    // Windows cannot store a name that holds a NUL, and every step below
    // would see only the bytes before it: such a name is passed over.
    // Folder entries (the name's last character is a separator) and file
    // entries go through the same composition and exclusion rule, so the
    // folders made are those the rule judged.
    int directory = EndsInSeparator(name);
    int writable = TextLength(name) == header.NameLength && ComposeOutputPath() &&
                   CreateOutputFolders(directory) && !directory;
    // A file entry with an empty name has the unzip folder itself for its
    // output path, and one whose last piece is a dot or blanks a folder:
    // no file can be made there, and the system is not asked to try.
    if (writable && NamesNoFile(CurrentEntry.EntryPath + EntryNameOffset))
        CannotCreateOutputFile(CurrentEntry.EntryPath);
    if (writable && ConfirmOverwrite()) {
        if (EncryptedFlag && !VerifyEntryPassword()) RefusePassword();
        // The ByteSource never reads beyond the entry's data, so the walk
        // goes on where the extraction's reading stopped.
        ExtractCurrentEntry();
    } else {
        // A folder entry's data, whatever its sizes say, and a skipped entry's.
        SkipBytes(header.CompressedSize);
    }
    if (CurrentEntry.DescriptorFlag) SkipBytes(DataDescriptorBytes);
}

// Called right after a central directory header's signature; returns after
// its comment.
void SkipCentralHeader() {
    uint8_t fixed[CentralHeaderBytes];
    if (!ReadExactly(fixed, CentralHeaderBytes)) FatalReadError(ReadErrorCentralHeader);
    uint16_t nameLength = Word(fixed + CentralNameLength);
    CheckNameLength(nameLength);
    ReadArchiveString(nameLength, CurrentEntry.EntryPath);
    SkipBytes(Word(fixed + CentralExtraLength));
    SkipBytes(Word(fixed + CentralCommentLength));
}

int SkipEndRecord() {
    uint8_t fixed[EndRecordBytes];
    if (!ReadExactly(fixed, EndRecordBytes)) FatalReadError(ReadErrorEndRecord);
    SkipBytes(Word(fixed + EndCommentLength));
    return 0;
}
