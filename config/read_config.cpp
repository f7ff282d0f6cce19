#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "config/config.h"
#include "config/message_box.h"

// One character of the file as a text-mode reader sees it: CR LF reads as LF and a
// Ctrl-Z that is the file's last byte reads as the end of the file.
static int ReadConfigChar(FILE* pFile) {
  int ch = std::getc(pFile);
  if (ch == '\r' || ch == 0x1A) {
    int chNext = std::getc(pFile);
    if (ch == '\r' && chNext == '\n') return '\n';
    if (ch == 0x1A && chNext == EOF) return EOF;
    if (chNext != EOF) std::ungetc(chNext, pFile);
  }
  return ch;
}

// Like fgets: at most cbBuf - 1 characters, up to and including a line feed; null
// when nothing was read.
static char* ReadConfigPiece(char* pszBuf, int cbBuf, FILE* pFile) {
  int cch = 0;
  while (cch < cbBuf - 1) {
    int ch = ReadConfigChar(pFile);
    if (ch == EOF) break;
    pszBuf[cch++] = static_cast<char>(ch);
    if (ch == '\n') break;
  }
  pszBuf[cch] = '\0';
  return cch ? pszBuf : nullptr;
}

int ReadConfig(MonitorState* pState, const char* pszFileName, ConfigReadReport* pReport) {
  ConfigReadReport report = {};
  int iResult = 0;
  hwndClient = HWND_DESKTOP;

  // Only a regular file (links followed) is read: a FIFO would block the start for
  // ever and a device such as /dev/zero never ends.
  std::error_code ec;
  errno = 0;
  FILE* pFile =
      std::filesystem::is_regular_file(pszFileName, ec) ? std::fopen(pszFileName, "r") : nullptr;
  if (!pFile) {
    report.fOpenFailed = 1;
    report.iOpenError = ec ? ec.value() : errno;
    if (pReport) *pReport = report;
    ShowConfigError("Error Opening Config File JOV.CFG");
    return -1;
  }

  char szLine[255];
  ULONG ulLine = 1;  // a line longer than a piece stays one line of the file
  for (bool fLineEnded = false; ReadConfigPiece(szLine, sizeof(szLine), pFile);) {
    if (fLineEnded) ulLine++;
    size_t cch = std::strlen(szLine);
    fLineEnded = cch && szLine[cch - 1] == '\n';
    if (fLineEnded) szLine[--cch] = '\0';
    if (cch == 0 || szLine[0] == ';' || szLine[0] == 0x1A) continue;
    if (!ParseConfigLine(pState, szLine)) {
      report.ulRefusedLine = ulLine;
      iResult = -1;
      break;
    }
  }

  if (std::ferror(pFile)) {
    ShowConfigError("Error Reading Config File JOV.CFG");
    iResult = -1;
  }
  if (iResult == 0 && !ValidateConfig(pState)) iResult = -1;

  std::fclose(pFile);
  if (pReport) *pReport = report;
  return iResult;
}
