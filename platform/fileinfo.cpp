/*
 * Fills a FileInfo from one statx call on a name, and reads the device and inode pair of an
 * already open file, so that the two identities can be compared.
 */
#include "platform/fileinfo.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/sysmacros.h>
#include <unistd.h>

namespace sifterly::platform {

bool inspectAt(int dirFd, const char* name, FileInfo& info) {
    struct statx sx {};
    constexpr unsigned kWanted = STATX_TYPE | STATX_MODE | STATX_SIZE | STATX_MTIME | STATX_ATIME | STATX_BTIME | STATX_INO | STATX_UID | STATX_NLINK;
    // A symbolic link is described itself, not its target, and looking at an automount point does
    // not trigger the mount.
    if (::statx(dirFd, name, AT_SYMLINK_NOFOLLOW | AT_NO_AUTOMOUNT | AT_STATX_SYNC_AS_STAT, kWanted, &sx) != 0)
        return false;
    info.regular = S_ISREG(sx.stx_mode);
    info.directory = S_ISDIR(sx.stx_mode);
    info.readOnly = (sx.stx_mode & S_IWUSR) == 0;
    info.size = static_cast<std::int64_t>(sx.stx_size);
    info.writeTime = sx.stx_mtime.tv_sec;
    info.accessTime = sx.stx_atime.tv_sec;
    // Not every file system records a birth time; the mask tells whether one was delivered, and
    // the write time stands in otherwise.
    info.birthTime = (sx.stx_mask & STATX_BTIME) ? sx.stx_btime.tv_sec : info.writeTime;
    info.identity = {makedev(sx.stx_dev_major, sx.stx_dev_minor), sx.stx_ino};
    // Asked once per process, so a later change of the effective user is not noticed.
    static const uid_t us = ::geteuid();
    info.mayKeepAccessTime = us == 0 || sx.stx_uid == us;
    info.moreNames = sx.stx_nlink > 1;
    return true;
}

bool identify(int fd, FileIdentity& identity) {
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        return false;
    identity = {st.st_dev, st.st_ino};
    return true;
}

} // namespace sifterly::platform
