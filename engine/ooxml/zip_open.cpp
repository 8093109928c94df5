#include "zip_open.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace tl::ooxml {

namespace {

constexpr off_t kInMemoryUpTo = off_t(8) << 20;

// The whole file from its start, or false when it does not read as large as it is.
bool readWhole(int fd, std::string& bytes) {
    size_t got = 0;
    while (got < bytes.size()) {
        const ssize_t n = ::pread(fd, bytes.data() + got, bytes.size() - got, off_t(got));
        if (n < 0 && errno == EINTR)
            continue;
        if (n <= 0)
            return false;
        got += size_t(n);
    }
    return true;
}

} // namespace

zip_t* openArchive(int fd, int flags, std::string& bytes, int* error) {
    struct stat st {};
    if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode) && st.st_size <= kInMemoryUpTo) {
        bytes.resize(size_t(st.st_size));
        if (readWhole(fd, bytes)) {
            zip_error_t ze;
            zip_error_init(&ze);
            zip_source_t* source = zip_source_buffer_create(bytes.data(), bytes.size(), 0, &ze);
            zip_t* archive = source ? zip_open_from_source(source, flags, &ze) : nullptr;
            if (!archive) {
                if (source)
                    zip_source_free(source);
                *error = zip_error_code_zip(&ze);
            }
            zip_error_fini(&ze);
            return archive;
        }
        // Changed while read: opened from the file itself, as a large one is.
        std::string().swap(bytes);
    }
    const int own = ::fcntl(fd, F_DUPFD_CLOEXEC, 0);
    if (own < 0) {
        *error = ZIP_ER_OPEN;
        return nullptr;
    }
    zip_t* archive = zip_fdopen(own, flags & ZIP_CHECKCONS, error);
    if (!archive)
        ::close(own); // zip_fdopen takes the descriptor only when it succeeds
    return archive;
}

} // namespace tl::ooxml
