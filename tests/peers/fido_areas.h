// Reads the messages a tosser wrote: a *.MSG netmail directory and a JAM message base.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

struct FidoMessage {
  std::string strFrom;
  std::string strTo;
  std::string strSubject;
  std::string strText;  // as stored: lines end in CR, kludges included
};

// Every *.msg file of the directory, in no particular order.
std::vector<FidoMessage> ReadMsgArea(const std::filesystem::path& dir);
// Every message of the JAM base (base.jhr and base.jdt) that is not deleted; none
// when the base does not exist.
std::vector<FidoMessage> ReadJamArea(const std::filesystem::path& base);
