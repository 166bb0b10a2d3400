#include "CommandProcessor.h"

#include <algorithm>

namespace Plenvar {

namespace {

// White space as the "C" locale classifies wide characters.
bool IsSpace(wchar_t c) { return c == L' ' || (c >= L'\t' && c <= L'\r'); }

size_t SkipSpaces(const std::wstring& text, size_t at) {
    while (at < text.size() && IsSpace(text[at])) {
        ++at;
    }
    return at;
}

size_t SkipWord(const std::wstring& text, size_t at) {
    while (at < text.size() && !IsSpace(text[at])) {
        ++at;
    }
    return at;
}

}  // namespace

CommandProcessor::CommandProcessor(ClientLogFile* logFile) : mLogFile(logFile) {}

// The words follow the pattern  \s+"([^"]+)"|(\S+)  searched from left to
// right: a quoted argument counts only when white space precedes its opening
// quote. Scanned by hand in one pass, because a regular-expression engine
// that recurses once per character overflows the stack on a long word.
bool CommandProcessor::ParseCommandString(std::wstring command, std::vector<std::wstring>& arguments) {
    arguments.clear();
    std::replace_if(command.begin(), command.end(), [](wchar_t c) { return c == L'\t' || c == L'\r' || c == L'\n'; },
                    L' ');
    if (std::count(command.begin(), command.end(), L'"') % 2 != 0) {
        if (mLogFile != nullptr) {
            mLogFile->WriteEntry(ClientLogFile::ERROR,
                                 L"CommandProcessor::ParseCommandString() - Error Processing command string, unable "
                                 L"to find matching double quotes. command string: " +
                                     ClientLogFile::Excerpt(command));
        }
        return false;
    }
    size_t at = 0;
    while (at < command.size()) {
        if (!IsSpace(command[at])) {
            const size_t end = SkipWord(command, at);
            arguments.push_back(command.substr(at, end - at));
            at = end;
            continue;
        }
        const size_t quote = SkipSpaces(command, at);
        const size_t closing = quote < command.size() && command[quote] == L'"' ? command.find(L'"', quote + 1)
                                                                                 : std::wstring::npos;
        if (closing != std::wstring::npos && closing > quote + 1) {
            arguments.push_back(command.substr(quote + 1, closing - quote - 1));
            at = closing + 1;
        } else {
            at = quote;  // a word that begins with the quote, or the end
        }
    }
    return true;
}

}  // namespace Plenvar
