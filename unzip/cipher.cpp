// Traditional PKWARE encryption, decryption side (ZIP application note,
// "Traditional PKWARE Encryption").  Three 32-bit keys are seeded from the
// password and then advanced with every plain byte, so the 12-byte
// encryption header and the entry's data must be decrypted exactly once each
// and in file order.  The key update's CRC step is the ZIP CRC-32 through
// the shared Crc32Table.
#include "unzip.h"

#include "../startup/startup.h"

namespace {
// The format's initial keys and key 1's linear-congruential multiplier.
const uint32_t InitialKey0 = 0x12345678u;
const uint32_t InitialKey1 = 0x23456789u;
const uint32_t InitialKey2 = 0x34567890u;
const uint32_t Key1Multiplier = 134775813u;

// Decrypted, the header's first 11 bytes only advance the keys; the 12th is
// the check byte.
const uint32_t EncryptionHeaderSize = 12;
}  // namespace

uint8_t NextKeystreamByte() {
    uint16_t t = static_cast<uint16_t>(CipherKeys[2] | 2);
    return static_cast<uint8_t>((static_cast<uint32_t>(t) * (t ^ 1)) >> 8);
}

void AdvanceCipherKeys(uint8_t plain) {
    CipherKeys[0] = (CipherKeys[0] >> 8) ^ Crc32Table[(CipherKeys[0] ^ plain) & 0xFF];
    CipherKeys[1] = (CipherKeys[1] + (CipherKeys[0] & 0xFF)) * Key1Multiplier + 1;
    CipherKeys[2] = (CipherKeys[2] >> 8) ^ Crc32Table[(CipherKeys[2] ^ (CipherKeys[1] >> 24)) & 0xFF];
}

// Password bytes are taken as typed in the ANSI code page, each unsigned.
void SeedCipherKeys(const char* password) {
    CipherKeys[0] = InitialKey0;
    CipherKeys[1] = InitialKey1;
    CipherKeys[2] = InitialKey2;
    if (!password) return;
    for (const uint8_t* at = reinterpret_cast<const uint8_t*>(password); *at; ++at)
        AdvanceCipherKeys(*at);
}

// The keys advance with the plain byte, never with the encrypted one.
void DecryptBlock(uint8_t* block, uint32_t count) {
    for (uint32_t i = 0; i < count; ++i) {
        uint8_t plain = static_cast<uint8_t>(block[i] ^ NextKeystreamByte());
        block[i] = plain;
        AdvanceCipherKeys(plain);
    }
}

// The check byte is the CRC-32's high byte, or, for an entry whose CRC is
// only known from the data descriptor (general flag bit 3), the high byte of
// its DOS time.  Match or not, the keys are left where the entry's first
// data byte begins.
int CheckEncryptionHeader(const uint8_t* header) {
    uint8_t copy[EncryptionHeaderSize];
    BlockCopy(copy, header, EncryptionHeaderSize);
    SeedCipherKeys(PasswordBuffer);
    DecryptBlock(copy, EncryptionHeaderSize);
    uint8_t expected = CurrentEntry.DescriptorFlag
                           ? static_cast<uint8_t>(CurrentEntry.Header.Time >> 8)
                           : static_cast<uint8_t>(CurrentEntry.Header.Crc32 >> 24);
    return copy[EncryptionHeaderSize - 1] == expected ? 0 : -1;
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
    if (ReadArchive(header, EncryptionHeaderSize) != EncryptionHeaderSize)
        FatalReadError(ReadErrorEncryptionHeader);
    CurrentEntry.Header.CompressedSize -= EncryptionHeaderSize;
    return CheckEncryptionHeader(header) == 0 ? 1 : 0;
}
