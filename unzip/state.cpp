// State of the extraction engine shared with the user interface.
#include "unzip.h"

CurrentEntryRecord CurrentEntry;
int EncryptedFlag;
uint32_t EntryNameOffset;

int ExtractionRunning;
int MeterShown;
uint32_t BytesDone;
uint32_t BytesDoneAtMeterUpdate;
int FilesUnzipped;
uint16_t CurrentDiskNumber = 1;
int ArchiveFileHandle;
int OutputFileHandle;

uint8_t LocalHeaderSignature[4];
uint8_t CentralHeaderSignature[4];
uint8_t EndRecordSignature[4];
uint8_t SpanningSignature[4];
uint8_t TemporarySpanningMarker[4];

uint32_t CipherKeys[3];
char* PasswordBuffer;
