// A function run in a forked child process, as another user when the tests
// run as root, so that tests of permissions and races between users run
// everywhere. The child shares nothing with the test but its memory image
// at the fork: it runs no program, so it needs no access to the checkout.
#pragma once

#include <grp.h>
#include <signal.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <unistd.h>

#include <functional>

// User ids of two users that own nothing on a test machine.
inline constexpr uid_t kNobody = 65534;
inline constexpr uid_t kOtherNobody = 65533;

class ForkedChild {
public:
    // The child's exit status is what `body` returns (0 to 125); 126 when it
    // could not take the user id.
    ForkedChild(uid_t user, const std::function<int()>& body) : pid_(::fork()) {
        if (pid_ != 0)
            return;
        if (::geteuid() == 0 && (::setgroups(0, nullptr) != 0 || ::setresgid(user, user, user) != 0 ||
                                 ::setresuid(user, user, user) != 0))
            ::_exit(126);
        ::_exit(body());
    }
    ~ForkedChild() {
        if (pid_ > 0 && !ended_)
            stop();
    }
    ForkedChild(const ForkedChild&) = delete;
    ForkedChild& operator=(const ForkedChild&) = delete;

    bool started() const { return pid_ > 0; }
    pid_t pid() const { return pid_; }

    // The exit status, or -1 when the child did not end by itself.
    int wait() {
        int status = 0;
        if (!ended_ && ::waitpid(pid_, &status, 0) == pid_) {
            ended_ = true;
            exitStatus_ = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
        }
        return exitStatus_;
    }

    // Ends a child that runs until it is told to stop.
    void stop() {
        ::kill(pid_, SIGKILL);
        wait();
    }

private:
    pid_t pid_;
    bool ended_ = false;
    int exitStatus_ = -1;
};
