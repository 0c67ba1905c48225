// IFileCopyTarget: copies between files inside the kernel.
#include "FileCopyTarget.h"

#include <cerrno>

// copy_file_range gives EXDEV across file systems (before Linux 5.3 and
// again since 5.19 for most), EINVAL or EOPNOTSUPP where a file system or
// file cannot take part, ENOSYS on an old kernel.
bool IFileCopyTarget::Unsupported(int rc)
{
    return rc == EXDEV || rc == EINVAL || rc == ENOSYS || rc == EOPNOTSUPP;
}
