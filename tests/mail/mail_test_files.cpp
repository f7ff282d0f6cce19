/*
 * Makes and removes the tests' directories, and moves whole files in binary mode so that bytes
 * come back as written.
 */
#include "tests/mail/mail_test_files.h"

#include <fstream>
#include <random>
#include <sstream>

TestDirectory::TestDirectory(const std::filesystem::path& parent) {
  std::random_device rd;
  path = parent / ("tavro-mail-" + std::to_string(rd()));
  std::filesystem::create_directories(path);
}

TestDirectory::~TestDirectory() {
  // With ec a failed removal is ignored; an exception leaving a destructor would end the program.
  std::error_code ec;
  std::filesystem::remove_all(path, ec);
}

void WriteTextFile(const std::filesystem::path& path, const std::string& strText) {
  std::ofstream(path, std::ios::binary) << strText;
}

std::string ReadTextFile(const std::filesystem::path& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}
