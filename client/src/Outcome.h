#pragma once
// The result of an operation of the library's core: success, or a failure
// with its kind (ReasonCode) and a text that says what failed and why (the
// host, the object, the socket error's text, what the server answered).
// The facade turns it into its bool result; the C interface and the Python
// package hand the text on. Tested as a bool, it is true for success.

#include "Plenvar/PlenvarClient.h"

#include <string>
#include <utility>

namespace Plenvar {

class Outcome {
public:
    // Success.
    Outcome() = default;
    static Outcome Failure(ReasonCode code, std::wstring text) { return Outcome(code, std::move(text)); }

    explicit operator bool() const { return mCode == ReasonCode::None; }
    bool Succeeded() const { return mCode == ReasonCode::None; }
    ReasonCode Code() const { return mCode; }
    const std::wstring& Text() const { return mText; }

    // The same failure with what was being done in front: "context: text".
    // Success stays success.
    Outcome In(const std::wstring& context) const;

private:
    Outcome(ReasonCode code, std::wstring text) : mCode(code), mText(std::move(text)) {}

    ReasonCode mCode = ReasonCode::None;
    std::wstring mText;
};

// Texts from outside (names, replies) as a reason quotes them: in double
// quotes, control characters escaped, long texts cut.
std::wstring QuoteForReason(std::wstring_view text);

}  // namespace Plenvar
