// The floor of a repair: SHA-256 of each file with OpenSSL EVP, 1 MiB reads.
// Usage: hashloop FILE...   Prints bytes and the loop's own seconds.
#include <fcntl.h>
#include <openssl/evp.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>
#include <unistd.h>

static double now(void) {
  struct timespec ts;
  clock_gettime(CLOCK_MONOTONIC, &ts);
  return ts.tv_sec + ts.tv_nsec / 1e9;
}

int main(int argc, char** argv) {
  enum { kBlock = 1 << 20 };
  unsigned char* buf = malloc(kBlock);
  EVP_MD_CTX* ctx = EVP_MD_CTX_new();
  unsigned long long bytes = 0;
  unsigned char sum = 0;  // keeps the digests alive
  double start = now();
  for (int i = 1; i < argc; i++) {
    int fd = open(argv[i], O_RDONLY);
    if (fd < 0) return perror(argv[i]), 1;
    EVP_DigestInit_ex(ctx, EVP_sha256(), NULL);
    ssize_t got;
    while ((got = read(fd, buf, kBlock)) > 0) {
      EVP_DigestUpdate(ctx, buf, (size_t)got);
      bytes += (unsigned long long)got;
    }
    if (got < 0) return perror(argv[i]), 1;
    close(fd);
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int mdlen = 0;
    EVP_DigestFinal_ex(ctx, md, &mdlen);
    sum ^= md[0];
  }
  double took = now() - start;
  printf("{\"files\":%d,\"bytes\":%llu,\"loop_seconds\":%.6f,\"x\":%u}\n", argc - 1, bytes, took, sum);
  return 0;
}
