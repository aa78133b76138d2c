#pragma once
// Writing the service's files. A file written whole goes to a fresh file made
// in the target's folder (created exclusively under a name that did not exist,
// so never an existing file and never through a link), which is then renamed
// over the target: a reader sees the old text or the new one, and a link planted
// at the target is replaced, never followed. A file written by appending (a run
// log, a dump) is opened refusing a link at its name.

#include <filesystem>
#include <string_view>

#include "util/error.hpp"

namespace kx::util {

// A file that could not be written; the message names it and says why.
class FileWriteError : public Error {
  public:
    using Error::Error;
};

// Replaces the file at `target` with `bytes`, keeping the mode of a regular file
// that was there. The folder must exist. Throws FileWriteError; the target is
// then as it was.
void writeFileReplacing(const std::filesystem::path& target, std::string_view bytes);

// A descriptor open for appending to `path`, created when missing (mode 0644
// before the umask); -1 with errno set when it cannot be opened, ELOOP for a link.
int openAppending(const std::filesystem::path& path);

}  // namespace kx::util
