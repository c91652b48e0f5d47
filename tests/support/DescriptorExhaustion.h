#pragma once

#include <dirent.h>
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cstdlib>
#include <vector>

namespace kvtest {

// Runs this process out of file descriptors, as a flood of connections from other hosts would: lowers
// the soft RLIMIT_NOFILE to a little above the descriptors open now, and on request takes every one still
// free. Gives them back and restores the limit on release or destruction.
class DescriptorExhaustion {
public:
    // Leaves about `headroom` descriptors below the limit.
    explicit DescriptorExhaustion(int headroom) {
        getrlimit(RLIMIT_NOFILE, &saved_);
        rlimit lowered = saved_;
        lowered.rlim_cur = std::min<rlim_t>(saved_.rlim_cur, static_cast<rlim_t>(highestOpen() + 1 + headroom));
        lowered_ = setrlimit(RLIMIT_NOFILE, &lowered) == 0;
    }
    ~DescriptorExhaustion() { release(); }
    DescriptorExhaustion(const DescriptorExhaustion&) = delete;
    DescriptorExhaustion& operator=(const DescriptorExhaustion&) = delete;

    bool lowered() const { return lowered_; }
    // Takes every descriptor still free (more may have been freed since the last call).
    void takeTheRest() {
        for (;;) {
            const int fd = open("/dev/null", O_RDONLY | O_CLOEXEC);
            if (fd < 0) return;
            taken_.push_back(fd);
        }
    }
    void release() {
        for (int fd : taken_) close(fd);
        taken_.clear();
        if (lowered_) setrlimit(RLIMIT_NOFILE, &saved_);
        lowered_ = false;
    }

private:
    static int highestOpen() {
        int highest = 2;
        if (DIR* dir = opendir("/proc/self/fd")) {
            while (dirent* entry = readdir(dir)) highest = std::max(highest, std::atoi(entry->d_name));
            closedir(dir);
        }
        return highest;
    }

    rlimit saved_{};
    bool lowered_ = false;
    std::vector<int> taken_;
};

}  // namespace kvtest
