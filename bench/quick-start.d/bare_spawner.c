/* The floor for any program that hands over and ends: spawn the same
 * program with the same arguments, do not wait, exit. */
#include <spawn.h>
#include <stdio.h>

extern char **environ;

int main(int argc, char **argv) {
  if (argc < 3) return 2;
  char *args[] = {argv[1], "-Dlauncher.noJavaCheck=true", "-jar", argv[2], NULL};
  pid_t pid;
  if (posix_spawn(&pid, argv[1], NULL, NULL, args, environ) != 0) return 1;
  return 0;
}
