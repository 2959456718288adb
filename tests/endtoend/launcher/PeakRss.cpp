// ivra_peak_rss FILE PROGRAM [ARGUMENTS...]
//
// Runs PROGRAM with the arguments, its standard streams and environment
// those of the launcher, waits for it, writes its peak resident memory in KB
// (the kernel's ru_maxrss) to FILE and exits as PROGRAM did (128 + the
// signal when it was killed). A test cannot read that figure of a child of
// its own: a forked child counts the test's memory until it runs PROGRAM.
// When the launcher dies, PROGRAM is killed.
#include <signal.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: ivra_peak_rss FILE PROGRAM [ARGUMENTS...]\n");
        return 2;
    }
    const pid_t parent = getpid();
    const pid_t child = fork();
    if (child < 0) return 125;
    if (child == 0) {
        prctl(PR_SET_PDEATHSIG, SIGKILL);
        if (getppid() != parent) _exit(125);  // the launcher is already gone
        execv(argv[2], argv + 2);
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    while (wait4(child, &status, 0, &usage) < 0) {
    }
    if (FILE* out = std::fopen(argv[1], "w")) {
        std::fprintf(out, "%ld\n", usage.ru_maxrss);
        std::fclose(out);
    }
    return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}
