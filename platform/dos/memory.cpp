// Committed, zero-filled memory. Every block handed out is remembered, so that
// DosFreeMem of a foreign pointer or a second free is refused instead of
// corrupting the heap; queue elements are blocks of the same kind.
#include "platform/dos/internal.h"

#include <cstdlib>
#include <unordered_set>

namespace dos {
namespace {

struct Blocks {
  std::mutex m;
  std::unordered_set<void*> live;
};

}  // namespace

void* AllocBlock(size_t cb) {
  void* p = calloc(1, cb ? cb : 1);
  if (!p) return nullptr;
  auto& blocks = Immortal<Blocks>();
  std::lock_guard<std::mutex> lock(blocks.m);
  blocks.live.insert(p);
  return p;
}

}  // namespace dos

APIRET DosAllocMem(PPVOID ppb, ULONG cb, ULONG flag) {
  if (!ppb || cb == 0 || !(flag & (PAG_READ | PAG_WRITE | PAG_EXECUTE)))
    return ERROR_INVALID_PARAMETER;
  *ppb = dos::AllocBlock(cb);
  return *ppb ? NO_ERROR : ERROR_NOT_ENOUGH_MEMORY;
}

APIRET DosFreeMem(PVOID pb) {
  auto& blocks = dos::Immortal<dos::Blocks>();
  {
    std::lock_guard<std::mutex> lock(blocks.m);
    if (!blocks.live.erase(pb)) return ERROR_INVALID_ADDRESS;
  }
  free(pb);
  return NO_ERROR;
}
