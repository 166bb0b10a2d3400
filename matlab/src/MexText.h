#pragma once
// Texts between MATLAB arrays and UTF-8. MATLAB's characters are UTF-16 code
// units and Octave's are UTF-8 bytes; the width of mxChar tells which, so the
// same source serves both.

#include "mex.h"

#include <string>
#include <string_view>

namespace plenvar_matlab {

// The text of a char array as UTF-8; false when the array holds no text.
bool Utf8Of(const mxArray* array, std::string& text);
// A 1 x n char array (0 x 0 when empty).
mxArray* CharArrayOfUtf8(std::string_view utf8);
// The same for text of one byte per character (Latin-1), as event records carry.
mxArray* CharArrayOfLatin1(std::string_view latin1);

}  // namespace plenvar_matlab
