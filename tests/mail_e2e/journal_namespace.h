// A private /run/systemd/journal for a tavro: a directory of the test's own, where a
// socket of the test's stands in for the journal's (in_journal_namespace.sh).
#pragma once

#include <filesystem>
#include <string>
#include <vector>

// Why no command can be run so here (no user namespaces, say); empty when it can.
std::string JournalNamespaceUnavailable();
// The wrapper (TavroOptions::wrapper) that runs tavro with dir as its journal directory.
std::vector<std::string> InJournalNamespace(const std::filesystem::path& dir);
// JOURNAL_STREAM=device:inode of the file, as systemd names a journal stream.
std::string JournalStreamOf(const std::filesystem::path& file);
