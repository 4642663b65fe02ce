// Platform glue shared by every part of the extractor.
//
// The stub is an ANSI Win32 program built by the i686 MinGW cross compiler
// without the C runtime.  The parts that need no Windows API (decoder, CRC,
// cipher, parsers, path and time helpers) are also built natively for the
// unit tests and the fuzzer; in that build _WIN32 is not defined and only
// the portable declarations below are visible.
#pragma once

#include <stddef.h>
#include <stdint.h>

#ifdef _WIN32
#ifndef WIN32_LEAN_AND_MEAN
#define WIN32_LEAN_AND_MEAN
#endif
#include <windows.h>
#endif

#define NORETURN __attribute__((noreturn))
