// The directory of this user's private names. Names that any local user could take
// first (the abstract socket namespace has no permissions) would let one user keep
// another's TAVRO from starting; a directory that only its owner can enter does not.
#include "platform/dos/internal.h"

#include <errno.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

namespace dos {
namespace {

// Made if missing; used only when it is a directory (not a link to one) of this user
// that nobody else may enter: one that another user made first is never trusted.
bool Usable(const std::string& dir) {
  if (mkdir(dir.c_str(), 0700) != 0 && errno != EEXIST) return false;
  struct stat st;
  return lstat(dir.c_str(), &st) == 0 && S_ISDIR(st.st_mode) && st.st_uid == geteuid() &&
         (st.st_mode & 077) == 0;
}

struct Found {
  APIRET rc;
  std::string dir;
};

Found Find() {
  const char* runtime = getenv("XDG_RUNTIME_DIR");
  if (runtime && runtime[0] == '/' && Usable(std::string(runtime) + "/tavro"))
    return {NO_ERROR, std::string(runtime) + "/tavro"};
  const char* tmp = getenv("TMPDIR");
  std::string shared =
      std::string(tmp && tmp[0] == '/' ? tmp : "/tmp") + "/tavro-" + std::to_string(geteuid());
  if (Usable(shared)) return {NO_ERROR, shared};
  // Someone else holds the shared name: a directory of this process's own still keeps
  // its names private, though other copies of TAVRO no longer see them.
  std::string own = shared + ".XXXXXX";
  if (mkdtemp(own.data())) return {NO_ERROR, own};
  return {ApiretFromErrno(errno), ""};
}

}  // namespace

APIRET PrivateDirectory(std::string* dir) {
  static const Found found = Find();
  *dir = found.dir;
  return found.rc;
}

}  // namespace dos
