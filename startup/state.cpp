// Process-wide state and the fixed texts that do not come from the message
// table (they are needed before it is loaded, or by the decoder).
#include "startup.h"

char UnzipFolder[UnzipFolderSize];
char OwnPath[OwnPathSize];
char* TitleText;
char* BuildInfoText;
char* MessageBuffer;
char* IntroMessage;
int AutoMode;
int OverwriteWithoutPrompt;
int Windows4OrLater;
int DbcsFontInUse;
int SpannedSet;
int SpannedUsesExe;

RecoveryFrame* CurrentRecoveryPoint;
int RecoveryCode;

const char ProductCaption[] = "Vorpax Self-Extractor";
const char HeaderCorruptText[] =
    "Vorpax Self-Extractor header corrupt.  Possible cause:  bad disk or file transfer error";
const char NotEnoughMemoryText[] = "not enough memory";
const char NoMemoryForResourcesText[] = "no memory for resources";
const char UnsupportedFolderText[] =
    "The selected folder contains unsupported\ncharacters, please choose a different folder.";
