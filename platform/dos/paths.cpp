// Paths given to the layer are taken literally: "/" is the only separator, and "\"
// is an ordinary character of a name, as Linux has it. A name read from a directory
// can therefore never lead out of it; a path a person wrote with "\" is translated
// where it was written (the configuration), never here.
#include "platform/dos/internal.h"

namespace dos {

std::string LiteralPath(PCSZ psz) {
  return psz ? psz : "";
}

std::string DirName(const std::string& path) {
  size_t end = path.find_last_not_of('/');
  if (end == std::string::npos) return path.empty() ? "." : "/";
  size_t slash = path.rfind('/', end);
  if (slash == std::string::npos) return ".";
  size_t dirEnd = path.find_last_not_of('/', slash);
  return dirEnd == std::string::npos ? "/" : path.substr(0, dirEnd + 1);
}

std::string BaseName(const std::string& path) {
  size_t end = path.find_last_not_of('/');
  if (end == std::string::npos) return path.empty() ? "" : "/";
  size_t slash = path.rfind('/', end);
  size_t begin = slash == std::string::npos ? 0 : slash + 1;
  return path.substr(begin, end + 1 - begin);
}

}  // namespace dos
