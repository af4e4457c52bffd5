// The small files a program keeps its settings in: read whole, and
// replaced whole under a lock, so that two programs changing them take
// turns and a crash never leaves half a file.
#pragma once

#include <sys/stat.h>

#include <deque>
#include <string>
#include <string_view>

namespace sifterly::platform {

// Stands where an errno would for a name that is not a regular file.
inline constexpr int kNotRegularFile = -1;

// Stands where an errno would for a directory that is not private.
inline constexpr int kNotPrivateDirectory = -2;

// Stand where an errno would for a store that may be read but must not be
// replaced, as the user could have been tricked into writing there: a
// file of another user (replacing it would make it this user's), one
// reached through another user's symbolic link, or one reached through a
// symbolic link with a directory on the way that others can write.
inline constexpr int kOtherUsersFile = -3;
inline constexpr int kOtherUsersLink = -4;
inline constexpr int kLinkThroughOpenDirectory = -5;

// A readable text for an error of the functions below.
std::string storeErrorText(int error);

// A store file open for reading. It is examined before it is opened, so
// that a FIFO or device of that name is never opened, and checked again
// once open, as the name may have changed meanwhile. A symbolic link is
// not followed: StorePlace has found the file it leads to.
class StoreReader {
public:
    StoreReader(int directoryFd, const std::string& name);
    ~StoreReader();
    StoreReader(const StoreReader&) = delete;
    StoreReader& operator=(const StoreReader&) = delete;

    // 0 when the file is open or missing (ENOENT, and only that); else
    // what keeps it from being read (no permission, an I/O error, a
    // directory, device or link of that name): such a file must not be taken as
    // empty and replaced.
    int error() const { return error_; }
    // The file as it was examined once open; null when missing or not
    // opened.
    const struct stat* opened() const { return fd_ >= 0 && error_ == 0 ? &opened_ : nullptr; }
    // Reads the whole file into `data`, a buffer with size(), resize() and
    // data(), in one piece of the file's size; a missing file reads as
    // empty. 0, or the errno.
    template <typename Buffer>
    int readAll(Buffer& data);

private:
    // The bytes read, or -errno; retries when a signal interrupts.
    long readSome(char* into, std::size_t room);

    int fd_ = -1;
    struct stat opened_ {}; // its size a first guess, as the file may still grow
    int error_ = 0;
};

// Where a store file is: its directory, open, and its name there, that of
// a regular file or of none yet. The path is walked one name at a time
// from open directories, as the kernel would walk it, so that nothing can
// be swapped in between. Symbolic links are followed, but the file is not
// to be replaced unless it is this user's, every link on the way is this
// user's (or root's), and, where a link was followed, no directory on the
// way can be written by anyone but this user and root: a link kept in
// one's own dotfiles works, one planted in a shared directory does not.
// A relative path starts at the current directory, whose own parents
// cannot be swapped under it.
class StorePlace {
public:
    explicit StorePlace(const std::string& path);
    ~StorePlace();
    StorePlace(const StorePlace&) = delete;
    StorePlace& operator=(const StorePlace&) = delete;

    // 0, or why there is no such place: an errno (ENOENT for a missing
    // directory), or kNotRegularFile.
    int error() const { return error_; }
    // 0, or why the file must not be replaced: one of the values above.
    int refusal() const { return refusal_; }
    int directoryFd() const { return dir_; }
    const std::string& name() const { return name_; }

private:
    void step(const std::string& name, std::deque<std::string>& rest);
    void follow(int link, const struct stat& seen, std::deque<std::string>& rest);
    void enter(int directory);

    int dir_ = -1;
    std::string name_;
    int error_ = 0;
    int refusal_ = 0;
    int links_ = 0;            // followed so far
    bool openWay_ = false;     // a directory passed that others can write
};

// Makes the directory and any missing parents, mode 0700; 0 or the errno.
int makeDirectories(const std::string& path);

// True when the directory (a symbolic link to one counts as the one it
// leads to) is another user's, or others may enter, read or write it; false
// also when it cannot be examined.
bool isOpenToOthers(const std::string& path);

// Makes the directory, mode 0700, when it is missing (its parent must
// exist), and checks what is there: a directory, not a symbolic link,
// owned by this user, mode 0700, so that what is written into it cannot be
// read or swapped by anyone else. 0, or the errno.
int makePrivateDirectory(const std::string& path);

// A store's directory, open and locked exclusively while this lives
// (flock), when the lock can be had at once: a program never waits for it
// here, so that a window can go on working while another program holds
// it. The lock is on the directory, not on a store file: replacing a
// store renames a new file over it, so a lock on the old file would guard
// nothing once another program opened the new one, while the directory
// stays the same object throughout. It needs no extra file either. Where
// the file system refuses flock on a directory the changes go on unlocked,
// as they did before locks.
class LockedDirectory {
public:
    explicit LockedDirectory(const std::string& path);
    // The directory open as `directoryFd` (an O_PATH descriptor will do),
    // opened anew so that the lock is this object's own.
    explicit LockedDirectory(int directoryFd);
    ~LockedDirectory();
    LockedDirectory(const LockedDirectory&) = delete;
    LockedDirectory& operator=(const LockedDirectory&) = delete;

    // 0; EWOULDBLOCK while another holds the lock; or the errno of
    // opening the directory.
    int error() const { return error_; }
    int fd() const { return fd_; }
    // Replaces the file `name`: a temporary file beside it is written,
    // synced and renamed over it, then the directory is synced, so that
    // the new file survives a power cut. The temporary file is made with
    // the old file's permission bits and given its group before anything
    // is written, so the store never changes its mode or group and no one
    // reads it who could not read the old file. 0, or the errno; a failed
    // write leaves the old file whole and no temporary file behind.
    int replace(const std::string& name, std::string_view data) const;

private:
    void lock();

    int fd_ = -1;
    int error_ = 0;
};

template <typename Buffer>
int StoreReader::readAll(Buffer& data) {
    data.resize(0);
    if (error_ != 0 || fd_ < 0)
        return error_;
    // One byte more shows the end at once.
    data.resize(static_cast<decltype(data.size())>(static_cast<std::size_t>(opened_.st_size) + 1));
    std::size_t used = 0;
    for (;;) {
        if (used == static_cast<std::size_t>(data.size()))
            data.resize(data.size() * 2);
        const long got = readSome(data.data() + used, static_cast<std::size_t>(data.size()) - used);
        if (got < 0) {
            data.resize(0);
            return static_cast<int>(-got);
        }
        if (got == 0)
            break;
        used += static_cast<std::size_t>(got);
    }
    data.resize(static_cast<decltype(data.size())>(used));
    return 0;
}

} // namespace sifterly::platform
