// Spanned sets: the disk number in a volume label and the name of the set's
// file on each disk.
#include "unzip.h"

#include "../startup/startup.h"

namespace {
// Every disk of a set is labelled "PKBACK#", anything, a blank or '.',
// anything that is not a digit, then its number in decimal.
const char LabelPrefix[] = "PKBACK#";
const uint32_t LabelPrefixLength = 7;

int IsDigit(char c) { return c >= '0' && c <= '9'; }
}  // namespace

// 0xFFFF marks a label that is not a set's label, so a number that reads as
// 65535 is unusable too.  A label with its separator but no digit after it
// carries no number at all and is treated the same way.
uint16_t ParseDiskLabel(const char* label) {
    if (BlocksDiffer(label, LabelPrefix, LabelPrefixLength)) return UnusableDiskLabel;
    const char* at = label;
    while (*at && *at != ' ' && *at != '.') ++at;
    if (!*at) return UnusableDiskLabel;
    while (*at && !IsDigit(*at)) ++at;
    if (!*at) return UnusableDiskLabel;
    uint32_t number = 0;
    for (; IsDigit(*at); ++at) number = ((number * 10) + static_cast<uint32_t>(*at - '0')) & 0xFFFF;
    return static_cast<uint16_t>(number);
}

// The set's file bears the stub's own drive, folders and name with the
// extension ".EXE" or ".ZIP".  Only the last path component is searched for
// the '.', so a point in a folder name is never taken for the extension's;
// a name without any point gets the extension appended.
void FormSetFileName(char* setPath, const char* ownPath, int useExe) {
    uint32_t length = TextLength(ownPath);
    BlockCopy(setPath, ownPath, length);
    uint32_t cut = length;
    for (const char* at = FileNamePart(ownPath); *at; at = NextCharacter(at))
        if (*at == '.') cut = static_cast<uint32_t>(at - ownPath);
    BlockCopy(setPath + cut, useExe ? ".EXE" : ".ZIP", 5);
}
