// SPDX-License-Identifier: MIT
// A fresh simulated board per test, in a temporary directory.
#pragma once

#include "sim/board.h"

#include <gtest/gtest.h>
#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

namespace testsupport {

// Creates a temporary directory, removed with everything in it on scope exit.
class TempDir {
public:
    TempDir();
    ~TempDir();
    TempDir(const TempDir&) = delete;
    TempDir& operator=(const TempDir&) = delete;
    const std::string& path() const { return path_; }
    std::string file(const std::string& name) const { return path_ + "/" + name; }

private:
    std::string path_;
};

void writeFile(const std::string& path, const std::string& bytes);
std::string readFile(const std::string& path);

// `n` bytes as lower-case hexadecimal digits, two a byte, nothing between.
std::string hexDigits(const uint8_t* bytes, size_t n);

class BoardTest : public ::testing::Test {
protected:
    BoardTest();
    ~BoardTest() override;

    const sim::Board& board() const { return sim::Board::current(); }
    std::vector<std::string> traffic() const { return board().traffic(); }
    // Traffic lines of one device, without the device name.
    std::vector<std::string> traffic(const std::string& device) const;
    void setState(const std::string& key, const std::string& value) const;

    TempDir dir_;
};

}  // namespace testsupport
