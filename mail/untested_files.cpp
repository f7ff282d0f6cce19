#include "mail/untested_files.h"

#include <atomic>
#include <cstdlib>
#include <cstring>

#include "core/state.h"
#include "ui/activity_log.h"

struct UntestedFile {
  UntestedFile* pNext;
  char* pszPath;
};

// Only the scanner's thread uses these lists.
static UntestedFile* pUntestedLastPass = nullptr;
static UntestedFile* pUntestedThisPass = nullptr;

static int IsListed(const UntestedFile* pList, const char* pszPath) {
  for (; pList != nullptr; pList = pList->pNext)
    if (std::strcmp(pList->pszPath, pszPath) == 0) return 1;
  return 0;
}

static void FreeUntestedList(UntestedFile* pList) {
  while (pList != nullptr) {
    UntestedFile* pNext = pList->pNext;
    std::free(pList->pszPath);
    std::free(pList);
    pList = pNext;
  }
}

void NoteUntestedFile(const char* pszPath, APIRET rc) {
  if (IsListed(pUntestedThisPass, pszPath)) return;
  // The scanner starts before the window: until the list exists, a report would be
  // lost, so the file counts as reported only once the line was posted.
  HWND hwndList = std::atomic_ref<HWND>(hwndLogList).load();
  if (!IsListed(pUntestedLastPass, pszPath) &&
      (hwndList == NULLHANDLE ||
       !LogPrintf(hwndList, CLR_RED, "Unable to test %s, RC=%d; run TAVRO as the mailer's user",
                  pszPath, static_cast<int>(rc))))
    return;
  // Without memory the file is merely reported again on the next pass.
  UntestedFile* pFile = static_cast<UntestedFile*>(std::malloc(sizeof(UntestedFile)));
  char* pszCopy = static_cast<char*>(std::malloc(std::strlen(pszPath) + 1));
  if (pFile == nullptr || pszCopy == nullptr) {
    std::free(pFile);
    std::free(pszCopy);
    return;
  }
  std::strcpy(pszCopy, pszPath);
  pFile->pszPath = pszCopy;
  pFile->pNext = pUntestedThisPass;
  pUntestedThisPass = pFile;
}

void EndUntestedPass() {
  FreeUntestedList(pUntestedLastPass);
  pUntestedLastPass = pUntestedThisPass;
  pUntestedThisPass = nullptr;
}
