// Runs part of a test in a forked child that, when the tests run as root,
// first becomes an ordinary user (nobody, 65534), so that permission bits
// keep it out as they would keep out any user.
#pragma once

#include "support/forked_child.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <optional>
#include <string>

inline constexpr uid_t kOtherUser = kNobody;

// Gives a tree to the other user, so that the child may change it.
inline void handToOtherUser(const std::string& root) {
    if (::geteuid() != 0)
        return;
    ASSERT_EQ(::lchown(root.c_str(), kOtherUser, kOtherUser), 0);
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root))
        ASSERT_EQ(::lchown(entry.path().c_str(), kOtherUser, kOtherUser), 0) << entry.path();
}

// What `body` returned in a child running as `user`, or nullopt when the
// child could not take that user or did not end normally.
inline std::optional<std::string> runInChild(uid_t user, const std::function<std::string()>& body) {
    int fds[2];
    if (::pipe2(fds, O_CLOEXEC) != 0)
        return std::nullopt;
    ForkedChild child(user, [&] {
        ::close(fds[0]);
        const std::string result = body();
        for (std::size_t done = 0; done < result.size();) {
            const ssize_t wrote = ::write(fds[1], result.data() + done, result.size() - done);
            if (wrote <= 0)
                return 4;
            done += static_cast<std::size_t>(wrote);
        }
        return ::testing::Test::HasFailure() ? 5 : 0;
    });
    ::close(fds[1]);
    std::string result;
    char buffer[4096];
    for (ssize_t got; (got = ::read(fds[0], buffer, sizeof buffer)) != 0;) {
        if (got > 0)
            result.append(buffer, static_cast<std::size_t>(got));
        else if (errno != EINTR)
            break;
    }
    ::close(fds[0]);
    if (const int status = child.started() ? child.wait() : -1; status != 0) {
        ADD_FAILURE() << "the child running as user " << user << " failed (exit status " << status << ")";
        return std::nullopt;
    }
    return result;
}

inline std::optional<std::string> runAsOtherUser(const std::function<std::string()>& body) {
    return runInChild(kOtherUser, body);
}
