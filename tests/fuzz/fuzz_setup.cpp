/*
 * Makes one temporary directory for the whole process and enters it around each call of
 * InScratchDirectory, so the relative names given to the file helpers inside fn land there.
 * SetUpFuzzProcess has to run first, because it fills strScratch and creates the directory.
 */
#include "tests/fuzz/fuzz_setup.h"

#include <fcntl.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>

#include "core/state.h"

static std::string strScratch;

void SetUpFuzzProcess() {
  unsetenv("DISPLAY");
  strScratch = (std::filesystem::temp_directory_path() / "tavro-fuzz-XXXXXX").string();
  // mkdtemp replaces the six X characters in place, so strScratch holds the real name from here
  // on.
  if (!mkdtemp(strScratch.data())) std::abort();
  std::atexit([] {
    std::error_code ec;
    std::filesystem::remove_all(strScratch, ec);
  });
  hab = WinInitialize(0);
  WinCreateMsgQueue(hab, 0);
}

void InScratchDirectory(const std::function<void()>& fn) {
  // Keeping the starting directory as a descriptor lets fchdir return to it without knowing its
  // path.
  int fdStart = open(".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fdStart < 0 || chdir(strScratch.c_str()) != 0) std::abort();
  fn();
  if (fchdir(fdStart) != 0) std::abort();
  close(fdStart);
}

void WriteFuzzFile(const char* pszName, const uint8_t* pbData, size_t cbData) {
  std::ofstream(pszName, std::ios::binary | std::ios::trunc)
      .write(reinterpret_cast<const char*>(pbData), static_cast<std::streamsize>(cbData));
}

std::string ReadFuzzFile(const char* pszName) {
  std::ifstream in(pszName, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}
