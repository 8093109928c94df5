// Opening an archive from a descriptor already checked to be the workbook's.
#pragma once

#include <string>
#include <zip.h>

namespace tl::ooxml {

// Opens the archive in `fd` (the descriptor stays the caller's). A file of up to a few megabytes
// is read whole into `bytes` and opened there: opening it and inflating its parts then make no
// system call, which is a good part of a small workbook's time. `bytes` must outlive the archive.
// Null, with a libzip error code in `error`, when it cannot be opened.
zip_t* openArchive(int fd, int flags, std::string& bytes, int* error);

} // namespace tl::ooxml
