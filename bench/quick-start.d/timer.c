/* Runs two commands alternately, many times each, and prints the median
 * wall time of each and their ratio (first / second). Alternating keeps
 * drifts of the machine from favouring either side. */
#include <spawn.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/wait.h>
#include <time.h>

extern char **environ;

static double run_once(char **argv) {
  struct timespec a, b;
  pid_t pid;
  int status;
  clock_gettime(CLOCK_MONOTONIC, &a);
  if (posix_spawn(&pid, argv[0], NULL, NULL, argv, environ) != 0) {
    perror("spawn");
    exit(1);
  }
  waitpid(pid, &status, 0);
  clock_gettime(CLOCK_MONOTONIC, &b);
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    fprintf(stderr, "%s failed\n", argv[0]);
    exit(1);
  }
  return (b.tv_sec - a.tv_sec) * 1e6 + (b.tv_nsec - a.tv_nsec) / 1e3;
}

static int cmp(const void *x, const void *y) {
  double a = *(const double *)x, b = *(const double *)y;
  return (a > b) - (a < b);
}

int main(int argc, char **argv) {
  /* usage: timer RUNS cmdA... -- cmdB... */
  if (argc < 5) return 2;
  int runs = atoi(argv[1]);
  char **a = argv + 2, **b = NULL;
  for (int i = 2; i < argc; i++) {
    if (strcmp(argv[i], "--") == 0) {
      argv[i] = NULL;
      b = argv + i + 1;
    }
  }
  if (b == NULL) return 2;
  double *ta = calloc(runs, sizeof *ta), *tb = calloc(runs, sizeof *tb);
  for (int i = 0; i < 20; i++) { run_once(a); run_once(b); } /* warm the caches */
  for (int i = 0; i < runs; i++) {
    ta[i] = run_once(a);
    tb[i] = run_once(b);
  }
  qsort(ta, runs, sizeof *ta, cmp);
  qsort(tb, runs, sizeof *tb, cmp);
  double ma = ta[runs / 2], mb = tb[runs / 2];
  printf("%-28s median %8.1f us\n", "quick start (ours)", ma);
  printf("%-28s median %8.1f us\n", "bare C spawner (baseline)", mb);
  printf("ratio %.2f\n", ma / mb);
  return 0;
}
