/*
 * Decodes stored mail into FidoMessage records by loading whole files into memory and picking
 * fields at fixed offsets. The netmail reader takes one message per file, while the JAM reader
 * walks the headers in one file and fetches each text from a second. The helpers check no offsets,
 * so both readers test sizes before calling them.
 */
#include "tests/peers/fido_areas.h"

#include <cstdint>
#include <cstring>
#include <fstream>
#include <iterator>

namespace fs = std::filesystem;

// A file that cannot be opened yields an empty string, so a missing JAM base gives no messages.
static std::string ReadBytes(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Little-endian: starts at the highest byte, so bytes 4C 01 give 0x014C. The caller must ensure
// offset + cb lies within bytes.
static uint32_t Le(const std::string& bytes, size_t offset, int cb) {
  uint32_t ul = 0;
  for (int i = cb - 1; i >= 0; i--) ul = (ul << 8) | static_cast<uint8_t>(bytes[offset + i]);
  return ul;
}

// A zero-terminated field of at most cch bytes.
static std::string Field(const std::string& bytes, size_t offset, size_t cch) {
  std::string s = bytes.substr(offset, cch);
  return s.substr(0, s.find('\0'));
}

std::vector<FidoMessage> ReadMsgArea(const fs::path& dir) {
  // FTS-0001 stored message: from[36], to[36], subject[72], date[20], 13 words, text.
  const size_t cbHeader = 190;
  std::vector<FidoMessage> messages;
  for (const auto& entry : fs::directory_iterator(dir)) {
    if (entry.path().extension() != ".msg") continue;
    std::string bytes = ReadBytes(entry.path());
    if (bytes.size() < cbHeader) continue;
    messages.push_back({Field(bytes, 0, 36), Field(bytes, 36, 36), Field(bytes, 72, 72),
                        Field(bytes, cbHeader, std::string::npos)});
  }
  return messages;
}

std::vector<FidoMessage> ReadJamArea(const fs::path& base) {
  const size_t cbFileHeader = 1024, cbHeader = 76;
  const uint32_t flDeleted = 0x80000000;
  const uint16_t idSender = 2, idReceiver = 3, idSubject = 6;
  std::vector<FidoMessage> messages;
  std::string hdr = ReadBytes(fs::path(base).concat(".jhr"));
  std::string txt = ReadBytes(fs::path(base).concat(".jdt"));
  for (size_t pos = cbFileHeader; pos + cbHeader <= hdr.size();) {
    // The explicit length 4 keeps the terminating zero in the signature.
    if (hdr.compare(pos, 4, std::string("JAM\0", 4)) != 0) break;
    uint32_t cbSubfields = Le(hdr, pos + 8, 4);
    uint32_t flAttribute = Le(hdr, pos + 52, 4);
    uint32_t ulTextOffset = Le(hdr, pos + 60, 4);
    uint32_t cbText = Le(hdr, pos + 64, 4);
    FidoMessage msg;
    // With 40 bytes of subfields, a header at 1024 ends at 1140, where the next begins.
    size_t end = pos + cbHeader + cbSubfields;
    for (size_t sub = pos + cbHeader; sub + 8 <= end && sub + 8 <= hdr.size();) {
      uint32_t idField = Le(hdr, sub, 2);
      uint32_t cbData = Le(hdr, sub + 4, 4);
      std::string data = hdr.substr(sub + 8, cbData);
      if (idField == idSender) msg.strFrom = data;
      if (idField == idReceiver) msg.strTo = data;
      if (idField == idSubject) msg.strSubject = data;
      sub += 8 + cbData;
    }
    // substr throws for an offset beyond the end; here the text just stays empty.
    if (ulTextOffset < txt.size()) msg.strText = txt.substr(ulTextOffset, cbText);
    if (!(flAttribute & flDeleted)) messages.push_back(msg);
    pos = end;
  }
  return messages;
}
