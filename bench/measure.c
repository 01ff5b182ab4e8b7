/*
 * measure OUT SECONDS PROGRAM [ARG...]
 *
 * Runs PROGRAM with the descriptors it was given, waits for it and writes one
 * line to the file OUT:
 *
 *     exit_status wall_ns user_us sys_us maxrss_kib
 *
 * (exit_status is 128+N for a death by signal N). The figures are the
 * child's own rusage from wait4(); for a shell they include the children it
 * waited for, and maxrss is then that of its largest process.
 *
 * Why a separate program: a child's ru_maxrss starts at the peak RSS of the
 * memory image it was forked from (exec records the old image's high-water
 * mark), so a child forked by the benchmark's Python would report at least
 * Python's RSS. Forked from this small program it reports its own.
 *
 * After SECONDS the child gets SIGKILL.
 */
#include <errno.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/time.h>
#include <sys/types.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

static pid_t child;

static void on_alarm(int sig) {
  (void)sig;
  if (child > 0) kill(child, SIGKILL);
}

int main(int argc, char** argv) {
  if (argc < 4) {
    fprintf(stderr, "usage: measure OUT SECONDS PROGRAM [ARG...]\n");
    return 2;
  }
  FILE* out = fopen(argv[1], "w");
  if (out == NULL) {
    perror(argv[1]);
    return 2;
  }
  struct timespec start, end;
  clock_gettime(CLOCK_MONOTONIC, &start);
  child = fork();
  if (child < 0) {
    perror("fork");
    return 2;
  }
  if (child == 0) {
    fclose(out);
    execv(argv[3], argv + 3);
    perror(argv[3]);
    _exit(127);
  }
  signal(SIGALRM, on_alarm);
  alarm((unsigned)atoi(argv[2]));
  int status = 0;
  struct rusage ru;
  pid_t got;
  do {
    got = wait4(child, &status, 0, &ru);
  } while (got < 0 && errno == EINTR);
  clock_gettime(CLOCK_MONOTONIC, &end);
  alarm(0);
  if (got < 0) {
    perror("wait4");
    return 2;
  }
  const int code = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
  const long long wall_ns =
      (long long)(end.tv_sec - start.tv_sec) * 1000000000LL + (end.tv_nsec - start.tv_nsec);
  fprintf(out, "%d %lld %lld %lld %ld\n", code, wall_ns,
          (long long)ru.ru_utime.tv_sec * 1000000LL + ru.ru_utime.tv_usec,
          (long long)ru.ru_stime.tv_sec * 1000000LL + ru.ru_stime.tv_usec, ru.ru_maxrss);
  return fclose(out) == 0 ? 0 : 2;
}
