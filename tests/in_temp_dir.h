// A test fixture that runs each test with the working directory inside a fresh temporary
// directory, for the tests of programs and paths resolved against it.
#pragma once

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "standins/standin.h"

namespace tallyvane::testing {

// Runs a test with the working directory inside a fresh temporary directory, since relative
// PATH elements and "./x" programs are resolved against it.
class InTempDir : public ::testing::Test {
 protected:
  void SetUp() override {
    old_ = std::filesystem::current_path();
    std::filesystem::current_path(dir_.path());
  }
  void TearDown() override { std::filesystem::current_path(old_); }

  std::string path(const std::string& name) const { return dir_ / name; }
  void script(const std::string& name, const std::string& body, int mode = 0755) const {
    WriteFile(path(name), body, mode);
  }

  TempDir dir_;

 private:
  std::filesystem::path old_;
};

}  // namespace tallyvane::testing
