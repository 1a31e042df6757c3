// A folder of a test's own, for the files it writes: made by mkdtemp under the system's temporary
// folder (TMPDIR, else /tmp) with the test's name in it, so that no two tests and no two runs of
// the suite on one machine (two clones, say) can ever share one. It is removed when the test
// passed, and kept, with its path said, when the test failed: what the test left is then there to
// look at.
#pragma once

#include <gtest/gtest.h>

#include <stdlib.h>

#include <cctype>
#include <filesystem>
#include <string>

namespace boardtest {

class test_folder {
public:
    // Named after the running test (suite.test), or after `what` outside one.
    explicit test_folder(const std::string& what = {}) {
        std::string name = what;
        if (name.empty()) {
            const ::testing::TestInfo* info = ::testing::UnitTest::GetInstance()->current_test_info();
            name = info != nullptr ? std::string(info->test_suite_name()) + "." + info->name() : "test";
        }
        for (char& c : name)
            if (!std::isalnum(static_cast<unsigned char>(c)) && c != '.' && c != '-') c = '_';
        std::string pattern =
            (std::filesystem::temp_directory_path() / ("boardlink-" + name.substr(0, 120) + "-XXXXXX")).string();
        if (mkdtemp(pattern.data()) == nullptr) {
            ADD_FAILURE() << "cannot make a folder like " << pattern;
            return;
        }
        path_ = pattern;
    }
    ~test_folder() { finish(::testing::Test::HasFailure()); }
    test_folder(const test_folder&) = delete;
    test_folder& operator=(const test_folder&) = delete;

    const std::filesystem::path& path() const { return path_; }

    // Removes the folder, or keeps it when `failed`. Later calls do nothing.
    void finish(bool failed) {
        if (path_.empty()) return;
        if (failed) {
            std::cerr << "the test's files are kept in " << path_.string() << "\n";
        } else {
            std::error_code ignored;
            std::filesystem::remove_all(path_, ignored);
        }
        path_.clear();
    }

private:
    std::filesystem::path path_;
};

}  // namespace boardtest
