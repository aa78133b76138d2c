#pragma once
// Reading a file a command names: the whole of a regular file, within a size
// bound. Anything else (a directory, a device such as /dev/zero, a FIFO, a
// socket) is refused before a byte is read, and opening never waits for a
// writer. Files of the kernel's trees (/proc, /sys, /dev), whatever link leads
// there, are refused too: they hold the process's environment and the system's
// state, never a file a user keeps.

#include <cstddef>
#include <string>
#include <string_view>

#include "util/error.hpp"

namespace kx::util {

// The bound of readNamedFile unless a caller gives its own: far above any
// predicate, flow or template file.
inline constexpr size_t kMaxNamedFileBytes = 4 * 1024 * 1024;

// Why a named file was not read; what() is the reason alone ("not a regular
// file", "No such file or directory", "larger than 4194304 bytes", "a file
// under /proc, /sys or /dev is not read"), for the caller to put beside the
// file's name. The name comes from the user's text, so this is an error of the
// request.
class FileReadError : public InputError {
  public:
    using InputError::InputError;
};

// The bytes of the regular file at `path` (symbolic links followed), at most
// `limit` of them. Throws FileReadError.
std::string readNamedFile(const std::string& path, size_t limit = kMaxNamedFileBytes);

// The most of one line of a file that a message about the file shows.
inline constexpr size_t kMaxShownLineChars = 200;

// `line` cut to kMaxShownLineChars characters (UTF-8 sequences kept whole).
std::string_view shownLine(std::string_view line);

}  // namespace kx::util
