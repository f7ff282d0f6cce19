// Waiting for what another process does to a file or directory, as the kernel reports it.
#pragma once

#include <sys/inotify.h>

#include <cstdint>
#include <filesystem>
#include <functional>

// Watches path for the events in mask and hands each to fnDone until it returns true
// (then true) or cSeconds have passed (then false). fnWatching, when given, runs once
// the watch is in place: what it sets off cannot come too soon to be seen.
bool WaitForInotify(const std::filesystem::path& path, uint32_t mask, int cSeconds,
                    const std::function<bool(const inotify_event&)>& fnDone,
                    const std::function<void()>& fnWatching = nullptr);
