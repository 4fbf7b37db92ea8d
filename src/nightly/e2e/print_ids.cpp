// Prints the credentials this process was started with, on one line:
//   uid=R,E,S gid=R,E,S groups=G1,G2,... caps=PERMITTED
// the supplementary groups sorted, the permitted capabilities as
// /proc/self/status shows them.
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <fstream>
#include <string>
#include <vector>

int main() {
    uid_t ruid = 0, euid = 0, suid = 0;
    gid_t rgid = 0, egid = 0, sgid = 0;
    if (getresuid(&ruid, &euid, &suid) != 0 || getresgid(&rgid, &egid, &sgid) != 0) return 1;
    int count = getgroups(0, nullptr);
    if (count < 0) return 1;
    std::vector<gid_t> groups(static_cast<std::size_t>(count));
    if (getgroups(count, groups.data()) != count) return 1;
    std::sort(groups.begin(), groups.end());
    std::string caps = "?";
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("CapPrm:\t", 0) == 0) caps = line.substr(8);
    std::string joined;
    for (gid_t g : groups) joined += (joined.empty() ? "" : ",") + std::to_string(g);
    std::printf("uid=%u,%u,%u gid=%u,%u,%u groups=%s caps=%s\n", ruid, euid, suid, rgid, egid, sgid, joined.c_str(),
                caps.c_str());
    return std::fflush(stdout) == 0 ? 0 : 1;
}
