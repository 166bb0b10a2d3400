#pragma once
// File names of recorded objects. An object's name may hold any character
// but NUL; a file name must be taken by every file system a recording may
// be copied to, so each character one of them refuses is written as %XX
// (the byte's value in hex), and so is '%' itself.

#include <set>
#include <string>
#include <string_view>

namespace recording {

// True for a name that stays inside the folder it is given in: one path
// component, none of the characters escaped above, not "." or "..".
bool IsPlainFileName(std::string_view utf8Name);

// Hands out file names that differ also where a file system ignores letter
// case ("CSC1" and "csc1" are two objects, and two files).
class FileNamer {
public:
    // The object's file name (UTF-8): its name escaped and cut to a length
    // every system takes, "~N" where an earlier name is the same, then "."
    // and the type name.
    std::string Next(std::string_view latin1Name, std::string_view typeName);

private:
    std::set<std::string> mTaken;  // lower case
};

}  // namespace recording
