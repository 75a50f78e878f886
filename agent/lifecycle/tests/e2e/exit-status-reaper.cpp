// exit-status-reaper LOG COMMAND [ARG...]: runs COMMAND as a child subreaper, so the programs it
// starts detached become this process's children when their parent is gone. Appends one line per
// process that ends (after a first "command <pid>" naming COMMAND), "exit <pid> <status>" or "signal <pid> <number>", to LOG, and ends when no
// child is left, with COMMAND's own status.
#include <sys/prctl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdio>
#include <cstdlib>

int main(int argc, char** argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: exit-status-reaper LOG COMMAND [ARG...]\n");
        return 2;
    }
    if (::prctl(PR_SET_CHILD_SUBREAPER, 1) != 0) {
        std::perror("prctl");
        return 2;
    }
    std::FILE* log = std::fopen(argv[1], "a");
    if (!log) {
        std::perror(argv[1]);
        return 2;
    }
    const pid_t command = ::fork();
    if (command < 0) return 2;
    if (command == 0) {
        ::execvp(argv[2], argv + 2);
        std::_Exit(127);
    }
    std::fprintf(log, "command %d\n", command);
    std::fflush(log);
    int commandStatus = 1;
    for (;;) {
        int status = 0;
        const pid_t pid = ::waitpid(-1, &status, 0);
        if (pid < 0) {
            if (errno == EINTR) continue;
            break;  // ECHILD: nothing is left
        }
        if (WIFEXITED(status)) std::fprintf(log, "exit %d %d\n", pid, WEXITSTATUS(status));
        else if (WIFSIGNALED(status)) std::fprintf(log, "signal %d %d\n", pid, WTERMSIG(status));
        std::fflush(log);
        if (pid == command) commandStatus = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
    }
    std::fclose(log);
    return commandStatus;
}
