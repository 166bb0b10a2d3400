/*
 * Puts context in front of a failure's text, and wraps an outside text in quotes after passing it
 * through ClientLogFile::Excerpt.
 */
#include "Outcome.h"

#include "ClientLogFile.h"

namespace Plenvar {

Outcome Outcome::In(const std::wstring& context) const {
    if (Succeeded()) {
        return *this;
    }
    return Outcome(mCode, context + L": " + mText);
}

std::wstring QuoteForReason(std::wstring_view text) { return L"\"" + ClientLogFile::Excerpt(text) + L"\""; }

}  // namespace Plenvar
