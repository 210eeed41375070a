#pragma once
// Status files for the API tests, written from the text command files of the examples and
// the test data.

#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>

#include <testsupport/statusfiles.h>
#include <testsupport/tempdir.h>

namespace apifixtures {

// A status file written from a text command file, removed with the object.
class StatusFile {
public:
    explicit StatusFile(const std::string& text) : path_(dir_ / "model.rss") {
        EXPECT_TRUE(testsupport::writeStatusFromText(text, path_));
    }
    const char* path() const { return path_.c_str(); }

private:
    testsupport::TempDir dir_;
    std::string path_;
};

inline std::string textOf(const std::string& path) {
    std::ifstream in(path);
    std::stringstream text;
    text << in.rdbuf();
    return text.str();
}

// The k-nearest plate of the examples: inputs thickness and load, output deflection, 0.31 at
// thickness 2 and load 10.
inline std::string plateModel() { return textOf(PLATE_MODEL); }

// One of the text command files of testdata/models.
inline std::string fixture(const char* name) { return textOf(std::string(MODEL_FIXTURES) + "/" + name); }

}  // namespace apifixtures
