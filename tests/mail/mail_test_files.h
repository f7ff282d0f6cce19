// Real directories and files for the mail hand-off tests.
#pragma once

#include <filesystem>
#include <string>

// A fresh directory under the system's temporary directory, removed by the destructor.
struct TestDirectory {
  std::filesystem::path path;
  TestDirectory();
  ~TestDirectory();
};

void WriteTextFile(const std::filesystem::path& path, const std::string& strText);
std::string ReadTextFile(const std::filesystem::path& path);
