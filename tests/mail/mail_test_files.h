// Real directories and files for the mail hand-off tests.
#pragma once

#include <filesystem>
#include <string>

// A fresh directory under the system's temporary directory (or under parent),
// removed by the destructor.
struct TestDirectory {
  std::filesystem::path path;
  TestDirectory() : TestDirectory(std::filesystem::temp_directory_path()) {}
  explicit TestDirectory(const std::filesystem::path& parent);
  ~TestDirectory();
};

void WriteTextFile(const std::filesystem::path& path, const std::string& strText);
std::string ReadTextFile(const std::filesystem::path& path);
