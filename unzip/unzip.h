// Archive extraction engine: the record walk, entry extraction and the output
// pipe, traditional decryption, output paths and folders, file times and
// spanned sets.
#pragma once

#include "../startup/platform.h"

// The 26 fixed bytes after a local header's signature, as stored.
#pragma pack(push, 1)
struct LocalHeader {
    uint16_t VersionNeeded;
    uint16_t Flags;
    uint16_t Method;
    uint16_t Time;
    uint16_t Date;
    uint32_t Crc32;
    uint32_t CompressedSize;   // counts down as the entry's data is read
    uint32_t UncompressedSize;
    uint16_t NameLength;
    uint16_t ExtraLength;
};
#pragma pack(pop)
static_assert(sizeof(LocalHeader) == 26, "local header is 26 bytes");

enum {
    EntryPathSize = 264,
    EntryNameLimit = 200,
};

struct CurrentEntryRecord {
    LocalHeader Header;
    int DescriptorFlag;
    char EntryPath[EntryPathSize];         // name as read, then the output path
    char EntryDisplayPath[EntryPathSize];  // what messages and the Meter show
};
extern CurrentEntryRecord CurrentEntry;
// The ask-password flag: flag 0x100 at start-up, then bit 0 of each local header.
extern int EncryptedFlag;
// Where the entry's name starts inside the composed EntryPath.
extern uint32_t EntryNameOffset;

// Run state shared with the user interface.
extern int ExtractionRunning;
extern int MeterShown;
extern uint32_t BytesDone;
extern uint32_t BytesDoneAtMeterUpdate;
extern int FilesUnzipped;
extern uint16_t CurrentDiskNumber;
extern int ArchiveFileHandle;   // HFILE; 0 while closed
extern int OutputFileHandle;    // HFILE; 0 when no output file is open

// ZIP signatures, assembled at start-up from 'P' and a stored tail.
extern uint8_t LocalHeaderSignature[4];
extern uint8_t CentralHeaderSignature[4];
extern uint8_t EndRecordSignature[4];
extern uint8_t SpanningSignature[4];
extern uint8_t TemporarySpanningMarker[4];
void AssembleSignatures();

// Read-error codes.
enum {
    ReadErrorName = 1,
    ReadErrorData = 2,
    ReadErrorHeaderAfterSwitch = 3,
    ReadErrorHeader = 4,
    ReadErrorCentralHeader = 6,
    ReadErrorEndRecord = 7,
    ReadErrorSignatureAfterSwitch = 8,
    ReadErrorSignature = 9,
    ReadErrorEncryptionHeader = 14,
};

// ---- characters and paths --------------------------------------------------
// Names and paths are ANSI text.  On a double-byte code page a lead byte and
// the byte after it are one character, whatever that second byte is: this is
// how Windows' ANSI functions read a path (CharNextA), and a '\' (0x5C) as
// the second byte of such a character is no separator.  Every scan of a name
// or path for a separator steps by characters.
int IsLeadByte(uint8_t byte);              // the system's answer for the ANSI code page
// The ANSI code page's own conversion (MultiByteToWideChar and back):
// count bytes of text to at most room UTF-16 units, or count units back to
// at most room bytes; the number written, 0 on failure.  strict: fail on a
// byte sequence that is no character of the code page.
int AnsiToWide(const char* text, int count, uint16_t* wide, int room, int strict);
int WideToAnsi(const uint16_t* wide, int count, char* text, int room);
const char* NextCharacter(const char* at);   // CharNextA's rule
uint32_t TextLength(const char* text);
// Bytes of the text's first characters that fit in room bytes: a cut there
// never falls inside a double-byte character.
uint32_t WholeCharactersWithin(const char* text, int room);
int IsSeparator(char c);                   // '\' or '/'
int EndsInSeparator(const char* path);     // by its last character
const char* FileNamePart(const char* path);
void EnsureTrailingSeparator(char* path);
void StripTrailingBackslash(char* path);
// Bytes of the path's root: "X:\" 3, "X:" 2, "\" 1, "\\server\share\",
// and a namespace prefix ("\\?\", "\\.\", "\??\") with the piece after
// it (and server and share after "UNC"); 0 for a relative path.  After
// "\\.\" the root's pieces are those that stay on the way, behind any "."
// or ".." and the pieces they climb over.  lacking (when given) is set when
// the path ends before its root does ("\\server\", "\\.\C:\..\");
// verbatim (when given) is set for a path led by "\\?\" or "\??\", where
// nothing is normalised, and left as it is for any other path.
uint32_t PathRootLength(const char* path, int* lacking, int* verbatim);
// The piece that starts at `piece` is a folder on the way to the path as
// Windows resolves it: a name that no later ".." (or longer run of dots)
// climbs back over.  verbatim: the path is led by "\\?\" or "\??\", where
// nothing is normalised and "." and ".." are names.
int NamesFolderOnTheWay(const char* piece, int verbatim);
// EntryPath, UnzipFolder -> EntryPath; 0 for an entry to pass over.
int ComposeOutputPath();
// The exclusion rule on a name: a name that Windows would read as other
// characters than its bytes, a piece that may come out as "..", a colon, a
// device name, or a lead byte without a second byte Windows could read.
int NameIsUnsafe(const char* name);
// The name's last piece names no file: it is empty, or dots and blanks alone.
int NamesNoFile(const char* name);
void ClampDosDateTime(uint16_t* date, uint16_t* time);
uint16_t MeterPercentage(uint32_t done, uint32_t total);
uint16_t ParseDiskLabel(const char* label);  // 0xFFFF when unusable
enum : uint16_t { UnusableDiskLabel = 0xFFFF };
// Room for SetFileNameSize bytes: OwnPath with ".EXE" or ".ZIP" appended.
enum { SetFileNameSize = 261 + 4 };
void FormSetFileName(char* setPath, const char* ownPath, int useExe);

// Traditional PKWARE decryption.
extern uint32_t CipherKeys[3];
extern char* PasswordBuffer;   // null until the first OK
uint8_t NextKeystreamByte();
void AdvanceCipherKeys(uint8_t plain);
void SeedCipherKeys(const char* password);
int CheckEncryptionHeader(const uint8_t* header);   // 0 match, -1 otherwise
void DecryptBlock(uint8_t* block, uint32_t count);

// ---- the engine ------------------------------------------------------------
int RunExtraction();
void WalkArchiveRecords();
void ProcessLocalHeader();
void SkipCentralHeader();
int SkipEndRecord();
void ExtractCurrentEntry();
void CheckWriteAndPoll(int written);
void ReadArchiveString(uint16_t count, char* buffer);
NORETURN void FatalReadError(int code);
int VerifyEntryPassword();
int ProbePath(const char* path, uint32_t* folderWord);
void CreateOutputFile();
NORETURN void CannotCreateOutputFile(const char* path);   // message 28
NORETURN void CannotCreateFolder(const char* path);       // message 32
// An entry that the unzip folder cannot hold whatever its name: a file
// entry fails as its creation would, a folder entry (its name as read ends
// in a separator, "/" alone included) as the folder that its name's first
// piece makes.  path: the composed path, the name at nameOffset.
NORETURN void FolderCannotHoldEntry(char* path, uint32_t nameOffset, int folderEntry);
int StampEntryTime();
int CreateOutputFolders(int folderEntry);
int ConfirmOverwrite();

// Copies text into cut (EntryPathSize bytes), shortened between characters
// where the message formatted with it would not fit into size bytes;
// reserve: what the other placeholders may add.  FormatMessageWithText:
// message `index` with its one %s filled so.
const char* FitMessageArgument(char* cut, const char* text, uint32_t size, const char* format,
                               uint32_t reserve);
void FormatMessageWithText(char* buffer, uint32_t size, int index, const char* text);

// ---- the engine's calls into the system (*_win.cpp) -----------------------
// Each is one Win32 call or a few; the native tests and the fuzzer put an
// in-memory stand-in in their place.
enum { FileError = -1 };                        // HFILE_ERROR
enum { SeekFromStart = 0, SeekFromCurrent = 1, SeekFromEnd = 2 };  // FILE_BEGIN, _CURRENT, _END
enum { AnswerCancel = 2, AnswerYes = 6 };       // IDCANCEL, IDYES
enum { FolderAttribute = 0x10 };                // FILE_ATTRIBUTE_DIRECTORY
uint32_t ReadArchive(void* buffer, uint32_t count);   // _lread; 0xFFFFFFFF on failure
int32_t SeekArchive(int32_t offset, int origin);      // _llseek
int CreateFileForOutput(const char* path);            // _lcreat, normal attributes
int WriteOutputFile(int file, const void* data, uint32_t count);   // _lwrite
void CloseFileHandle(int file);                       // _lclose
int FindPathAttributes(const char* path, uint32_t* attributes);   // 1 when found
int MakeFolder(const char* path);                     // 0 when created
int FolderExists(const char* path);                   // GetFileAttributesA: nonzero for a folder
int IsDriveValid(const char* path);
int StampFileTime(int file, uint16_t date, uint16_t time);
char* GetCurrentFolder(char* buffer, uint32_t length);
void ShowRunCursor(int waiting);                      // wait cursor, or the arrow
void RefreshMeter();                                  // position when shown, repaint
int AskOverwrite(const char* question);               // AnswerYes, AnswerCancel, or No
void FormatText(char* buffer, const char* format, ...);   // wsprintfA
int SwitchToDisk(uint16_t wanted, int useExe);
void ShowUnzippingStatus();                           // ui/status_win.cpp
int PollForAbort();

// ---- Win32 only ------------------------------------------------------------
int OpenArchiveFile();
uint16_t ReadDiskNumberFromLabel(const char* drive);
int AskOkCancel(const char* text);
NORETURN void AbortToRecoveryPoint();

#ifdef _WIN32
HCURSOR SwitchCursor(HCURSOR cursor);
#endif
