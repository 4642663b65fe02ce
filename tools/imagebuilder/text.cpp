/*
 * Converts UTF-8 text into a Windows code page through iconv, naming the target "CP" plus its
 * number, and turns each failure into a BuildError. CheckCodePage only opens and closes a
 * converter to test the page. ToCodePage converts in one call and, on an invalid sequence, decodes
 * up to four bytes as UTF-32LE to tell bad UTF-8 from a character the page lacks.
 */
#include "text.h"

#include <iconv.h>

#include <cerrno>
#include <vector>

#include "bytes.h"

namespace imagebuilder {

// glibc's iconv knows the Windows code pages as CP<number> (CP1252, CP932,
// CP936, CP949, CP950, CP874, CP1250..CP1258).
static iconv_t Open(unsigned codePage) {
    const std::string name = "CP" + std::to_string(codePage);
    return iconv_open(name.c_str(), "UTF-8");
}

void CheckCodePage(unsigned codePage) {
    iconv_t cd = Open(codePage);
    if (cd == iconv_t(-1))
        throw BuildError("code page " + std::to_string(codePage) + " is not known to this system's converter");
    iconv_close(cd);
}

// The UTF-8 character that starts at `at`, for a message.
static std::string CharacterAt(const std::string& text, size_t at) {
    size_t length = 1;
    const unsigned char lead = static_cast<unsigned char>(text[at]);
    // The lead byte gives the sequence length: 0xE3 gives 3, while ASCII or a stray continuation
    // byte gives 1; substr clips a sequence cut short by the end.
    if (lead >= 0xF0) length = 4;
    else if (lead >= 0xE0) length = 3;
    else if (lead >= 0xC0) length = 2;
    return text.substr(at, length);
}

std::string ToCodePage(const std::string& text, unsigned codePage, const std::string& what) {
    iconv_t cd = Open(codePage);
    if (cd == iconv_t(-1))
        throw BuildError("code page " + std::to_string(codePage) + " is not known to this system's converter");
    std::vector<char> out(text.size() * 2 + 16);
    char* in = const_cast<char*>(text.data());
    size_t inLeft = text.size();
    char* to = out.data();
    size_t toLeft = out.size();
    const size_t result = iconv(cd, &in, &inLeft, &to, &toLeft);
    // Saved before iconv_close, which may change errno.
    const int error = errno;
    iconv_close(cd);
    if (result == size_t(-1)) {
        // iconv has moved `in` past what it converted, so this is the failing byte's offset; the
        // message counts from 1.
        const size_t at = size_t(in - text.data());
        if (error == EILSEQ) {
            // Either no UTF-8 here, or a character the code page lacks.
            iconv_t check = iconv_open("UTF-32LE", "UTF-8");
            char buffer[8];
            char* from = in;
            size_t fromLeft = inLeft < 4 ? inLeft : 4;
            char* into = buffer;
            size_t intoLeft = sizeof buffer;
            const bool valid = check != iconv_t(-1) &&
                               (iconv(check, &from, &fromLeft, &into, &intoLeft) != size_t(-1) || into > buffer);
            if (check != iconv_t(-1)) iconv_close(check);
            if (valid)
                throw BuildError("the " + what + " text holds '" + CharacterAt(text, at) + "', which code page " +
                                 std::to_string(codePage) + " cannot hold");
        }
        throw BuildError("the " + what + " text is not valid UTF-8 (at byte " + std::to_string(at + 1) + ")");
    }
    return std::string(out.data(), to);
}

}  // namespace imagebuilder
