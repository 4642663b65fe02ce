// The texts of the settings text block: given as UTF-8, stored in the
// ANSI code page the self-extractor will run under.
#pragma once

#include <string>

namespace imagebuilder {

enum : unsigned { DefaultCodePage = 1252 };

// `text` (UTF-8) in Windows code page `codePage`.  Refuses text that is not
// UTF-8 or holds a character the code page has no byte for, naming `what`.
std::string ToCodePage(const std::string& text, unsigned codePage, const std::string& what);

// Throws a BuildError when this system cannot convert into the code page.
void CheckCodePage(unsigned codePage);

}  // namespace imagebuilder
