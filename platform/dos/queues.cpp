// Named queues. A name is held by a lock (flock) on a file of that name in the user's
// private directory: the kernel refuses a second lock while any live process holds
// it and frees it when that process ends, however it ends, and no other user can
// reach the file. The lock only holds the name; the elements live in this process.
#include "platform/dos/queues.h"

#include <errno.h>
#include <fcntl.h>
#include <sys/file.h>
#include <unistd.h>

#include <condition_variable>
#include <cstring>
#include <deque>

namespace dos {

struct Element {
  PID pid;
  ULONG request;
  ULONG cb;
  void* data;  // a block that DosFreeMem releases; handed to the reader
  BYTE priority;
};

struct Queue {
  std::mutex m;
  std::condition_variable cv;
  std::deque<Element> elements;
  std::string name;
  ULONG order = QUE_FIFO;
  int nameLock = -1;
  bool closed = false;
  HEV hevNotify = 0;  // posted at the next write after an empty DCWW_NOWAIT read
};

namespace {

struct Registry {
  std::mutex m;
  std::unordered_map<std::string, std::shared_ptr<Queue>> byName;
};

Registry& Names() {
  return Immortal<Registry>();
}

// Handles of the creator close the queue; handles of openers only themselves.
struct QueueRef {
  std::shared_ptr<Queue> q;
  bool owner;
};

HandleTable<QueueRef>& Handles() {
  static auto* table = new HandleTable<QueueRef>(0x30000000);
  return *table;
}

// "\QUEUES\name" in one spelling: either separator, any letter case.
bool CanonicalName(PCSZ pszName, std::string* out) {
  if (!pszName) return false;
  std::string name = pszName;
  for (char& c : name) {
    if (c == '/') c = '\\';
    if (c >= 'a' && c <= 'z') c = static_cast<char>(c - 'a' + 'A');
  }
  static const char kPrefix[] = "\\QUEUES\\";
  if (name.size() <= sizeof kPrefix - 1 || name.compare(0, sizeof kPrefix - 1, kPrefix) != 0)
    return false;
  *out = name;
  return true;
}

// Locks the file that stands for the queue name: "\QUEUES\JOV00" is "queue.JOV00".
APIRET TakeName(const std::string& name, int* fd) {
  std::string dir;
  if (APIRET rc = PrivateDirectory(&dir)) return rc;
  std::string leaf = name.substr(sizeof "\\QUEUES\\" - 1);
  for (char& c : leaf)
    if (c == '\\') c = '.';
  std::string file = dir + "/queue." + leaf;
  int s = open(file.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW | O_NOCTTY, 0600);
  if (s < 0) return ApiretFromErrno(errno);
  if (flock(s, LOCK_EX | LOCK_NB) != 0) {
    int err = errno;
    close(s);
    return err == EWOULDBLOCK ? ERROR_QUE_DUPLICATE : ApiretFromErrno(err);
  }
  *fd = s;
  return NO_ERROR;
}

void Discard(Queue& q) {
  for (Element& e : q.elements) DosFreeMem(e.data);
  q.elements.clear();
}

}  // namespace

std::shared_ptr<Queue> FindQueue(PCSZ pszName) {
  std::string name;
  if (!CanonicalName(pszName, &name)) return nullptr;
  auto& names = Names();
  std::lock_guard<std::mutex> lock(names.m);
  auto it = names.byName.find(name);
  return it == names.byName.end() ? nullptr : it->second;
}

APIRET WriteQueue(Queue& q, PID pid, ULONG ulRequest, ULONG cbData, const void* pbData,
                  ULONG ulPriority) {
  void* copy = AllocBlock(cbData);
  if (!copy) return ERROR_NOT_ENOUGH_MEMORY;
  if (cbData) memcpy(copy, pbData, cbData);
  Element e{pid, ulRequest, cbData, copy, static_cast<BYTE>(ulPriority > 15 ? 15 : ulPriority)};
  HEV notify = 0;
  {
    std::lock_guard<std::mutex> lock(q.m);
    if (q.closed) {
      DosFreeMem(copy);
      return ERROR_QUE_INVALID_HANDLE;
    }
    if (q.order == QUE_LIFO) {
      q.elements.push_front(e);
    } else if (q.order == QUE_PRIORITY) {  // higher priority first, FIFO among equals
      auto it = q.elements.begin();
      while (it != q.elements.end() && it->priority >= e.priority) ++it;
      q.elements.insert(it, e);
    } else {
      q.elements.push_back(e);
    }
    notify = q.hevNotify;
    q.hevNotify = 0;
    q.cv.notify_one();
  }
  if (notify) DosPostEventSem(notify);
  return NO_ERROR;
}

}  // namespace dos

APIRET DosCreateQueue(PHQUEUE phq, ULONG ulPriority, PCSZ pszName) {
  std::string name;
  if (!phq || (ulPriority & 3) > QUE_PRIORITY || (ulPriority & ~7u)) return ERROR_INVALID_PARAMETER;
  if (!dos::CanonicalName(pszName, &name)) return ERROR_QUE_INVALID_NAME;
  auto& names = dos::Names();
  std::lock_guard<std::mutex> lock(names.m);
  if (names.byName.count(name)) return ERROR_QUE_DUPLICATE;
  auto q = std::make_shared<dos::Queue>();
  APIRET rc = dos::TakeName(name, &q->nameLock);
  if (rc) return rc;
  q->name = name;
  q->order = ulPriority & 3;
  names.byName.emplace(name, q);
  *phq = dos::Handles().Add(std::make_shared<dos::QueueRef>(dos::QueueRef{q, true}));
  return NO_ERROR;
}

// Only queues of this process can be opened: their elements live here.
APIRET DosOpenQueue(PPID ppid, PHQUEUE phq, PCSZ pszName) {
  if (!phq) return ERROR_INVALID_PARAMETER;
  auto q = dos::FindQueue(pszName);
  if (!q) return ERROR_QUE_NAME_NOT_EXIST;
  *phq = dos::Handles().Add(std::make_shared<dos::QueueRef>(dos::QueueRef{q, false}));
  if (ppid) *ppid = static_cast<PID>(getpid());
  return NO_ERROR;
}

APIRET DosCloseQueue(HQUEUE hq) {
  auto ref = dos::Handles().Remove(hq);
  if (!ref) return ERROR_QUE_INVALID_HANDLE;
  if (!ref->owner) return NO_ERROR;
  dos::Queue& q = *ref->q;
  {
    auto& names = dos::Names();
    std::lock_guard<std::mutex> lock(names.m);
    names.byName.erase(q.name);
  }
  dos::Handles().RemoveIf([&](const dos::QueueRef& r) { return r.q.get() == &q; });
  std::lock_guard<std::mutex> lock(q.m);
  q.closed = true;
  dos::Discard(q);
  close(q.nameLock);
  q.cv.notify_all();
  return NO_ERROR;
}

APIRET DosWriteQueue(HQUEUE hq, ULONG ulRequest, ULONG cbData, PVOID pbData, ULONG ulPriority) {
  auto ref = dos::Handles().Get(hq);
  if (!ref) return ERROR_QUE_INVALID_HANDLE;
  if (cbData && !pbData) return ERROR_INVALID_PARAMETER;
  return dos::WriteQueue(*ref->q, static_cast<PID>(getpid()), ulRequest, cbData, pbData,
                         ulPriority);
}

// Elements are taken in queue order only (ulElement 0); the data block is the
// reader's, to be released with DosFreeMem.
APIRET DosReadQueue(HQUEUE hq, PREQUESTDATA pRequest, PULONG pcbData, PPVOID ppbuf, ULONG ulElement,
                    BOOL32 fWait, PBYTE pbPriority, HEV hsem) {
  auto ref = dos::Handles().Get(hq);
  if (!ref) return ERROR_QUE_INVALID_HANDLE;
  if (!ppbuf || ulElement != 0 || (fWait != DCWW_WAIT && fWait != DCWW_NOWAIT))
    return ERROR_INVALID_PARAMETER;
  dos::Queue& q = *ref->q;
  std::unique_lock<std::mutex> lock(q.m);
  if (fWait == DCWW_NOWAIT && q.elements.empty() && !q.closed) {
    if (hsem) q.hevNotify = hsem;
    return ERROR_QUE_EMPTY;
  }
  q.cv.wait(lock, [&] { return q.closed || !q.elements.empty(); });
  if (q.closed) return ERROR_QUE_INVALID_HANDLE;
  dos::Element e = q.elements.front();
  q.elements.pop_front();
  if (pRequest) *pRequest = REQUESTDATA{e.pid, e.request};
  if (pcbData) *pcbData = e.cb;
  if (pbPriority) *pbPriority = e.priority;
  *ppbuf = e.data;
  return NO_ERROR;
}
