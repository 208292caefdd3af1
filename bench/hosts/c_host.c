/*
 * The bare C call, the yardstick of make bench-hosts: every payload in a
 * folder (written by write_payloads) converted through the library's C
 * interface, each timed call the producing call and the release of its
 * result, as a program converting one payload after another makes them.
 *
 * usage: c_host PAYLOAD_DIR SECONDS_PER_CASE
 * prints: c<TAB>KIND<TAB>CASE<TAB>NANOSECONDS_PER_CALL, two lines per file,
 * in the files' name order; exits 1 if the library refuses any payload.
 * KIND call is the producing call and the release. KIND copy adds one
 * memcpy of the result, before the release, into a buffer allocated once
 * and reused (already faulted in): what a binding whose host type needs the
 * bytes in its own memory cannot do with less, the yardstick of such a
 * binding's call into a buffer the caller reuses.
 */
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "maskjpeg.h"

#ifdef _WIN32
#  include <windows.h>
#else
#  include <dirent.h>
#  include <time.h>
#endif

static double now_ns(void) {
#ifdef _WIN32
  LARGE_INTEGER count, frequency;
  QueryPerformanceCounter(&count);
  QueryPerformanceFrequency(&frequency);
  return (double)count.QuadPart * 1e9 / (double)frequency.QuadPart;
#else
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return (double)t.tv_sec * 1e9 + (double)t.tv_nsec;
#endif
}

/* The folder's file names, sorted; NULL if it cannot be read. */
static int by_name(const void *a, const void *b) {
  return strcmp(*(char *const *)a, *(char *const *)b);
}

static char **list_files(const char *dir, size_t *count) {
  char **names = NULL;
  size_t n = 0, cap = 0;
#ifdef _WIN32
  char pattern[4096];
  WIN32_FIND_DATAA entry;
  HANDLE h;
  snprintf(pattern, sizeof pattern, "%s\\*", dir);
  h = FindFirstFileA(pattern, &entry);
  if (h == INVALID_HANDLE_VALUE) return NULL;
  do {
    const char *name = entry.cFileName;
#else
  struct dirent *entry;
  DIR *d = opendir(dir);
  if (d == NULL) return NULL;
  while ((entry = readdir(d)) != NULL) {
    const char *name = entry->d_name;
#endif
    if (name[0] == '.') continue;
    if (n == cap) {
      cap = cap ? cap * 2 : 32;
      names = (char **)realloc(names, cap * sizeof *names);
      if (names == NULL) exit(1);
    }
    names[n] = (char *)malloc(strlen(name) + 1);
    if (names[n] == NULL) exit(1);
    strcpy(names[n++], name);
#ifdef _WIN32
  } while (FindNextFileA(h, &entry));
  FindClose(h);
#else
  }
  closedir(d);
#endif
  qsort(names, n, sizeof *names, by_name);
  *count = n;
  return names;
}

static uint8_t *read_file(const char *path, long *size) {
  uint8_t *bytes;
  FILE *f = fopen(path, "rb");
  if (f == NULL || fseek(f, 0, SEEK_END) != 0 || (*size = ftell(f)) < 0 || fseek(f, 0, SEEK_SET) != 0) {
    if (f != NULL) fclose(f);
    return NULL;
  }
  bytes = (uint8_t *)malloc(*size > 0 ? (size_t)*size : 1);
  if (bytes != NULL && fread(bytes, 1, (size_t)*size, f) != (size_t)*size) {
    free(bytes);
    bytes = NULL;
  }
  fclose(f);
  return bytes;
}

/* One case: its payload, and for a mask its size (width 0 for a JPEG). */
struct payload {
  const uint8_t *bytes;
  int32_t size;
  int32_t width;
  int32_t height;
};

/* The copy kind's destination, grown (and faulted in) before a case is
   timed to hold its result, then reused by every call. */
static uint8_t *reused;
static size_t reused_size;
/* A byte of each copy, read so that no copy can be dropped as unused. */
static volatile uint8_t sink;

/* `calls` calls, each result copied into `reused` when `copy` is set, then
   released; 0 if the library refused one. */
static int run(const struct payload *p, long calls, int copy) {
  int32_t out_size;
  long i;
  for (i = 0; i < calls; i++) {
    uint8_t *out = p->width > 0 ? decode_mask(p->bytes, p->size, p->width, p->height, &out_size)
                                : repair_jpeg(p->bytes, p->size, &out_size);
    if (out == NULL) return 0;
    if (copy) {
      if ((size_t)out_size > reused_size) {
        free_mask_buffer(out);
        return 0;
      }
      memcpy(reused, out, (size_t)out_size);
      sink = reused[out_size - 1];
    }
    free_mask_buffer(out);
  }
  return 1;
}

/* Grows `reused` to hold p's result and writes every page of it; 0 if the
   library refused p or the memory cannot be had. */
static int prepare_copy(const struct payload *p) {
  int32_t out_size;
  uint8_t *out = p->width > 0 ? decode_mask(p->bytes, p->size, p->width, p->height, &out_size)
                              : repair_jpeg(p->bytes, p->size, &out_size);
  if (out == NULL) return 0;
  free_mask_buffer(out);
  if ((size_t)out_size > reused_size) {
    free(reused);
    reused = (uint8_t *)malloc((size_t)out_size);
    reused_size = reused != NULL ? (size_t)out_size : 0;
    if (reused == NULL) return 0;
    memset(reused, 0, reused_size);
  }
  return 1;
}

/* Nanoseconds a call of one kind on p over about budget ns, after a
   warm-up, which also sizes a batch to about a twentieth of the time, so
   that the clock is read far less often than the library is called; a
   negative number if the library refused p. */
static double measure(const struct payload *p, int copy, double budget) {
  long batch = 1, calls = 0;
  double start, spent = 0;
  for (;;) {
    start = now_ns();
    if (!run(p, batch, copy)) return -1;
    if (now_ns() - start >= budget / 20 || batch >= (1L << 30)) break;
    batch *= 2;
  }
  while (spent < budget || calls < 3) {
    start = now_ns();
    if (!run(p, batch, copy)) return -1;
    spent += now_ns() - start;
    calls += batch;
  }
  return spent / (double)calls;
}

int main(int argc, char **argv) {
  size_t count, i;
  char **names;
  double seconds;
  if (argc != 3 || (seconds = atof(argv[2])) <= 0) {
    fprintf(stderr, "usage: c_host PAYLOAD_DIR SECONDS_PER_CASE\n");
    return 2;
  }
  names = list_files(argv[1], &count);
  if (names == NULL) {
    fprintf(stderr, "c_host: cannot read the folder %s\n", argv[1]);
    return 1;
  }
  for (i = 0; i < count; i++) {
    char path[4096], label[4096];
    struct payload p = {NULL, 0, 0, 0};
    long size;
    int k;
    uint8_t *bytes;
    char *dot;
    snprintf(label, sizeof label, "%s", names[i]);
    dot = strchr(label, '.');
    if (dot == NULL) continue;
    *dot = '\0';
    if (strncmp(label, "decode_mask-", 12) == 0) {
      if (sscanf(dot + 1, "%dx%d", &p.width, &p.height) != 2) continue;
    } else if (strncmp(label, "repair_jpeg-", 12) != 0) {
      continue;
    }
    snprintf(path, sizeof path, "%s/%s", argv[1], names[i]);
    bytes = read_file(path, &size);
    if (bytes == NULL || size > INT32_MAX) {
      fprintf(stderr, "c_host: cannot read %s\n", path);
      return 1;
    }
    p.bytes = bytes;
    p.size = (int32_t)size;
    for (k = 0; k < 2; k++) {
      double ns = k == 0 || prepare_copy(&p) ? measure(&p, k, seconds * 1e9) : -1;
      if (ns < 0) {
        fprintf(stderr, "c_host: the library refused %s\n", names[i]);
        return 1;
      }
      printf("c\t%s\t%s\t%.1f\n", k == 0 ? "call" : "copy", label, ns);
      fflush(stdout);
    }
    free(bytes);
    free(names[i]);
  }
  free(names);
  free(reused);
  return 0;
}
