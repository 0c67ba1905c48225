// A preload library for the end-to-end tests: the first fsync of the
// process first runs the shell command in ZOTAR_BEFORE_SYNC. zotar syncs
// ARCHIVE.tmp once the pass is complete and just before the rename, so the
// command plays another program at work on the archive at the last moment.
#include <cstdlib>
#include <dlfcn.h>
#include <string>

extern "C" int fsync(int fd)
{
    using TSync = int (*)(int);
    const char* command = getenv("ZOTAR_BEFORE_SYNC");
    if (command != nullptr) {
        // Once only, and not in the command's own processes.
        std::string text(command);
        unsetenv("ZOTAR_BEFORE_SYNC");
        int status = system(text.c_str());
        (void)status;  // the test looks at what the command did
    }
    static TSync next = reinterpret_cast<TSync>(dlsym(RTLD_NEXT, "fsync"));
    return next(fd);
}
