// Test and benchmark hook of the test for other processes' opens.
#pragma once

namespace dos {

// When on, the kernel's lease test is skipped and /proc is scanned at once, as it is
// where leases are unavailable.
void ForceProcScan(bool on);
// Whether that hook is on.
bool ProcScanForced();

}  // namespace dos
