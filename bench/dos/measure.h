// Timing and process helpers of the Control Program benchmarks.
#pragma once

#include <string>
#include <vector>

// Seconds on the monotonic clock.
double Now();
double Median(std::vector<double> v);
// Runs a shell command and waits for it; false when it failed.
bool Shell(const std::string& command);
// Writes size bytes of incompressible data to path and flushes them to disk.
void MakeFile(const std::string& path, size_t size);

// The benchmarks, each printing its own table.
void CopyBench(const std::string& dataDir);
void MoveBench(const std::string& dataDir);
void OpenBench(const std::string& dataDir);
