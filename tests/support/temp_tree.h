// A directory tree made for one test in a fresh temporary directory and
// removed afterwards, whatever permissions the test left on it.
#pragma once

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/time.h>
#include <unistd.h>

#include <cstdlib>
#include <ctime>
#include <filesystem>
#include <string>

class TempTree {
public:
    explicit TempTree(const std::string& parent = "/tmp") {
        std::string pattern = parent + "/sifterly-test-XXXXXX";
        const char* made = mkdtemp(pattern.data());
        if (made == nullptr) {
            ADD_FAILURE() << "mkdtemp failed";
            return;
        }
        root_ = made;
        chmod(made, 0755); // readable by an unprivileged test process too
    }
    ~TempTree() {
        std::error_code ignored;
        for (auto& entry : std::filesystem::recursive_directory_iterator(
                 root_, std::filesystem::directory_options::skip_permission_denied, ignored)) {
            if (entry.is_directory(ignored) && !entry.is_symlink(ignored))
                std::filesystem::permissions(entry.path(), std::filesystem::perms::owner_all,
                                             std::filesystem::perm_options::add, ignored);
        }
        std::filesystem::remove_all(root_, ignored);
    }
    TempTree(const TempTree&) = delete;
    TempTree& operator=(const TempTree&) = delete;

    // The tree's root, without a trailing slash.
    const std::string& root() const { return root_; }
    std::string path(const std::string& relative) const { return root_ + "/" + relative; }

    // Makes a directory and its parents.
    void dir(const std::string& relative) const {
        std::filesystem::create_directories(path(relative));
    }
    // Makes a file (and its parent directories) holding `size` bytes.
    void file(const std::string& relative, std::size_t size = 0) const {
        std::filesystem::path full = path(relative);
        std::filesystem::create_directories(full.parent_path());
        int fd = ::open(full.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        ASSERT_GE(fd, 0) << full;
        std::string data(size, 'x');
        ASSERT_EQ(::write(fd, data.data(), data.size()), static_cast<ssize_t>(data.size()));
        ::close(fd);
    }
    // Sets a file's last-write and last-access time to a local date and time.
    void touch(const std::string& relative, int year, int month, int day, int hour = 12,
               int minute = 0, int second = 0) const {
        std::tm tm{};
        tm.tm_year = year - 1900;
        tm.tm_mon = month - 1;
        tm.tm_mday = day;
        tm.tm_hour = hour;
        tm.tm_min = minute;
        tm.tm_sec = second;
        tm.tm_isdst = -1;
        timeval times[2] = {{std::mktime(&tm), 0}, {std::mktime(&tm), 0}};
        ASSERT_EQ(::utimes(path(relative).c_str(), times), 0);
    }
    void symlink(const std::string& target, const std::string& relative) const {
        ASSERT_EQ(::symlink(target.c_str(), path(relative).c_str()), 0);
    }

private:
    std::string root_;
};

// True when the test runs with root rights, where permission bits do not
// keep it out and mounting works.
inline bool runningAsRoot() { return ::geteuid() == 0; }
