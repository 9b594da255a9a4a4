// The engine as the whole-program benchmarks give it to the launcher: it logs each command line and the time of
// each run, and runs the stand-in engine with the same arguments, standing and output.
//
// Installed as the launcher's engine ("varlo" beside it), it reads from its environment:
//   VARLO_BENCH_ENGINE        the stand-in engine to run
//   VARLO_BENCH_ENGINE_LOG    gets the command line at the start of each run, its arguments joined by blanks
//   VARLO_BENCH_ENGINE_TIMES  gets a line once each run has ended: its start and end in µs since the epoch, then
//                             the arguments
// A program of its own, not a script: a shell's start-up is a few milliseconds on a busy machine, and they would
// be counted as the launcher's, between its spawn and the engine's start.
#define _GNU_SOURCE
#include <errno.h>
#include <fcntl.h>
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

extern char** environ;

static long long now_us(void) {
    struct timespec t;
    clock_gettime(CLOCK_REALTIME, &t);
    return (long long)t.tv_sec * 1000000 + t.tv_nsec / 1000;
}

// Appends one line in a single write, so that the lines of runs that overlap never mix.
static void append_line(const char* path, const char* head, int argc, char** argv) {
    if (!path || !*path) return;
    size_t size = strlen(head) + 2;
    for (int i = 1; i < argc; ++i) size += strlen(argv[i]) + 1;
    char* line = malloc(size);
    if (!line) return;
    char* p = stpcpy(line, head);
    for (int i = 1; i < argc; ++i) {
        if (i > 1 || *head) *p++ = ' ';
        p = stpcpy(p, argv[i]);
    }
    *p++ = '\n';
    int fd = open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0600);
    if (fd >= 0) {
        ssize_t n = write(fd, line, (size_t)(p - line));
        (void)n;
        close(fd);
    }
    free(line);
}

int main(int argc, char** argv) {
    const long long start = now_us();
    const char* engine = getenv("VARLO_BENCH_ENGINE");
    if (!engine || !*engine) {
        fprintf(stderr, "engine_clock: VARLO_BENCH_ENGINE is not set\n");
        return 127;
    }
    append_line(getenv("VARLO_BENCH_ENGINE_LOG"), "", argc, argv);
    argv[0] = (char*)engine;
    pid_t pid;
    int error = posix_spawn(&pid, engine, NULL, NULL, argv, environ);
    if (error != 0) {
        fprintf(stderr, "engine_clock: cannot run %s: %s\n", engine, strerror(error));
        return 127;
    }
    int status = 0;
    while (waitpid(pid, &status, 0) < 0 && errno == EINTR) {
    }
    char head[64];
    snprintf(head, sizeof head, "%lld %lld", start, now_us());
    append_line(getenv("VARLO_BENCH_ENGINE_TIMES"), head, argc, argv);
    if (WIFSIGNALED(status)) return 128 + WTERMSIG(status);
    return WEXITSTATUS(status);
}
