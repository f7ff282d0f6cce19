/*
 * Keeps one process-wide hook pointer, which AtClaimStep calls on its caller's own thread.
 */
#include "platform/dos/claim_steps.h"

#include <atomic>

namespace dos {
namespace {

std::atomic<PFNCLAIMSTEP> g_pfnClaimStep{nullptr};

}  // namespace

void SetClaimStepForTest(PFNCLAIMSTEP pfn) {
  g_pfnClaimStep = pfn;
}

void AtClaimStep(ClaimStep step, const std::string& dir, const std::string& name,
                 const std::string& hidden) {
  // A single load: a concurrent reset to null cannot fall between check and call.
  if (PFNCLAIMSTEP pfn = g_pfnClaimStep) pfn(step, dir, name, hidden);
}

}  // namespace dos
