// Test hook between the steps of a claim: what another process might do at that very
// moment (a newcomer renamed under a name, a file put under a hidden name) can be done
// there, where no timing would ever hit it.
#pragma once

#include <string>

namespace dos {

enum ClaimStep {
  kClaimRenamed,     // the file has just been renamed to its hidden name
  kClaimRemoving,    // the claim is about to be removed from its directory
  kClaimPublishing,  // the target's name was found free and the file is about to take it
  kClaimMarking,     // a copied claim is about to be renamed to its mark (the commit)
  kClaimMarked,      // it has just been renamed, and its directory is not yet flushed
};

// Called at each step with the directory, the name and the hidden name (when
// publishing: no directory, and the name the file comes from); null (as always
// outside tests): nothing happens.
using PFNCLAIMSTEP = void (*)(ClaimStep step, const std::string& dir, const std::string& name,
                              const std::string& hidden);
void SetClaimStepForTest(PFNCLAIMSTEP pfn);
// The claim's code marks each step with it.
void AtClaimStep(ClaimStep step, const std::string& dir, const std::string& name,
                 const std::string& hidden);

}  // namespace dos
