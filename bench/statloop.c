// The floor of an up-to-date check: one stat(2) per path, nothing else.
// Usage: statloop LIST   (one path a line). Prints the loop's own seconds.
#define _GNU_SOURCE
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>

static double now(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec + ts.tv_nsec / 1e9;
}

int main(int argc, char** argv) {
  if (argc != 2) return 2;
  FILE* f = fopen(argv[1], "r");
  if (!f) return perror(argv[1]), 1;
  size_t n = 0, cap = 1024;
  char** paths = malloc(cap * sizeof *paths);
  char* line = NULL;
  size_t len = 0;
  ssize_t got;
  while ((got = getline(&line, &len, f)) > 0) {
    if (line[got - 1] == '\n') line[got - 1] = 0;
    if (n == cap) paths = realloc(paths, (cap *= 2) * sizeof *paths);
    paths[n++] = strdup(line);
  }
  fclose(f);
  double start = now();
  size_t missing = 0;
  unsigned long long bytes = 0;
  for (size_t i = 0; i < n; i++) {
    struct stat st;
    if (stat(paths[i], &st) != 0) missing++;
    else bytes += st.st_size;
  }
  double took = now() - start;
  printf("{\"files\":%zu,\"missing\":%zu,\"bytes\":%llu,\"loop_seconds\":%.6f}\n", n, missing, bytes, took);
  return missing ? 1 : 0;
}
