// The ZIP record signatures, built at start-up.
//
// The image must not hold a whole signature: a tool that looks for ZIP
// records in the file would take one in our code or data for the start of
// the archive.  So only the three bytes after 'P' are stored, and they are
// read through a volatile, which keeps the compiler from folding them and
// the 'P' back into one constant.
#include "unzip.h"

namespace {
volatile const uint8_t SignatureTails[5][3] = {
    {'K', 3, 4},      // local file header
    {'K', 1, 2},      // central directory header
    {'K', 5, 6},      // end of central directory record
    {'K', 7, 8},      // spanning signature (also a data descriptor's)
    {'K', '0', '0'},  // temporary spanning marker "PK00"
};

void Assemble(uint8_t* signature, int index) {
    signature[0] = 'P';
    for (int i = 0; i < 3; ++i) signature[i + 1] = SignatureTails[index][i];
}
}  // namespace

void AssembleSignatures() {
    Assemble(LocalHeaderSignature, 0);
    Assemble(CentralHeaderSignature, 1);
    Assemble(EndRecordSignature, 2);
    Assemble(SpanningSignature, 3);
    Assemble(TemporarySpanningMarker, 4);
}
