#pragma once
// A folder of its own for one test, removed with everything in it when the
// test ends.

#include "platform/System.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

namespace plenvar_test {

class TempFolder {
public:
    explicit TempFolder(const std::string& label) {
        static int counter = 0;
        mPath = ::testing::TempDir() + "/plenvar_" + label + "_" + std::to_string(platform::ProcessId()) + "_" +
                std::to_string(++counter);
        std::filesystem::remove_all(mPath);
        std::filesystem::create_directories(mPath);
    }
    ~TempFolder() {
        std::error_code ignored;
        std::filesystem::remove_all(mPath, ignored);
    }
    TempFolder(const TempFolder&) = delete;
    TempFolder& operator=(const TempFolder&) = delete;

    const std::string& Path() const { return mPath; }
    std::string operator/(const std::string& name) const { return mPath + "/" + name; }

private:
    std::string mPath;
};

}  // namespace plenvar_test
