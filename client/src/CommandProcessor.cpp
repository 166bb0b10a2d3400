#include "CommandProcessor.h"

#include "protocol/Text.h"

#include <algorithm>

namespace Plenvar {

CommandProcessor::CommandProcessor(ClientLogFile* logFile) : mLogFile(logFile) {}

// The words follow the pattern  \s+"([^"]+)"|(\S+)  searched from left to
// right: a quoted argument counts only when white space precedes its opening
// quote; an empty or unclosed one is an ordinary word.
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
    protocol::SplitRules rules;
    rules.quotes = protocol::QuoteRule::AfterSpace;
    rules.unpaired = protocol::UnpairedQuote::Word;
    return protocol::SplitWords(std::wstring_view(command), rules, arguments);
}

}  // namespace Plenvar
