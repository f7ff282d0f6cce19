// What both fuzz targets need: the window layer's text presentation with an anchor
// block and message queue, as the program has them, and a scratch directory of their
// own to run each input in.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <string>

// Called once, from LLVMFuzzerInitialize.
void SetUpFuzzProcess();
// Runs fn with the scratch directory as the current directory; libFuzzer's own paths
// stay relative to where it was started.
void InScratchDirectory(const std::function<void()>& fn);
// Writes the bytes exactly as given.
void WriteFuzzFile(const char* pszName, const uint8_t* pbData, size_t cbData);
std::string ReadFuzzFile(const char* pszName);
