/* nexil-fetch: one HTTP(S) GET through libcurl, for nexil.
 *
 * nexil itself is linked statically so that it starts in about a
 * millisecond, and a static program cannot load libcurl, which Debian
 * ships shared only. This program links it; nexil carries its bytes and
 * runs it from a memory file for each request, so nothing is installed
 * beside nexil and runs that download nothing never load libcurl.
 *
 * Invocation:
 *   nexil-fetch URL REDIRECT-PROTOCOLS [USER-AGENT [SECONDS]]
 * REDIRECT-PROTOCOLS is "http,https" or "https": where a redirect may
 * lead. The request itself may be http or https. USER-AGENT, when given
 * and not empty, replaces "nexil-cli" as the User-Agent header. SECONDS,
 * a whole number from 1 to 900, bounds the transfer in place of 900 s;
 * the parent keeps its own deadline too, but one read on a clock that
 * tests can stop. Proxies come from the
 * environment as libcurl reads them; SSL_CERT_FILE, when set, names the
 * CA file.
 *
 * Descriptors: standard input is not read. Standard output carries the
 * frames below. Nothing of this program's goes to standard error: only
 * the dynamic loader writes there (its complaint about a missing library,
 * or what LD_DEBUG asks for). The parent turns the complaint into its
 * error and passes anything else on.
 *
 * Frames: a tag byte, the payload's length as 4 bytes little-endian, the
 * payload.
 *   'H' head   once, before any data: the final response's status code as
 *              decimal digits, its effective URL, then each header's name
 *              and value, every field as a 4-byte little-endian length
 *              and its bytes. Not sent when the transfer fails before a
 *              final response.
 *   'D' data   body bytes in order; only after a head of status 200. For
 *              any other status the transfer stops after the head.
 *   'E' end    always the last frame: 'O' for a transfer that completed,
 *              or 'F' (failed) or 'T' (timed out) followed by libcurl's
 *              error text.
 * The exit status is 0 after an 'O' end, 1 after a failure and
 * NEXIL_FETCH_USAGE for bad arguments. The parent takes a body as whole
 * only from an 'O' end frame and exit status 0: a child that is killed,
 * crashes or loses the pipe ends in a failure, never in a short body.
 */
#include <curl/curl.h>
#include <errno.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/prctl.h>
#include <sys/uio.h>
#include <unistd.h>

#include "nexil/prebuilt/fetch/protocol.h"

enum { kRequestSeconds = 900, kMaxRedirects = 10 };

struct headers {
  char* bytes; /* the head's payload after the status and URL fields */
  size_t len, cap;
  int has_location;
};

struct transfer {
  CURL* easy;
  struct headers final;
  int head_sent;
  long status;
  int pipe_lost;
};

static void le32(unsigned char* out, uint32_t v) {
  out[0] = (unsigned char)v;
  out[1] = (unsigned char)(v >> 8);
  out[2] = (unsigned char)(v >> 16);
  out[3] = (unsigned char)(v >> 24);
}

/* Writes every byte of the vector or reports failure (the parent has gone
 * or stopped reading). */
static int write_all(struct iovec* iov, int n) {
  while (n > 0) {
    ssize_t w = writev(STDOUT_FILENO, iov, n);
    if (w < 0) {
      if (errno == EINTR) continue;
      return -1;
    }
    size_t left = (size_t)w;
    while (n > 0 && left >= iov->iov_len) {
      left -= iov->iov_len;
      ++iov;
      --n;
    }
    if (n > 0) {
      iov->iov_base = (char*)iov->iov_base + left;
      iov->iov_len -= left;
    }
  }
  return 0;
}

static int send_frame(char tag, const void* a, size_t alen, const void* b, size_t blen) {
  unsigned char header[NEXIL_FETCH_FRAME_HEADER];
  header[0] = (unsigned char)tag;
  le32(header + 1, (uint32_t)(alen + blen));
  struct iovec iov[3] = {{header, sizeof header}, {(void*)a, alen}, {(void*)b, blen}};
  return write_all(iov, 3);
}

static int append(struct headers* h, const char* data, size_t n) {
  if (h->len + 4 + n > h->cap) {
    size_t cap = h->cap ? h->cap : 1024;
    while (cap < h->len + 4 + n) cap *= 2;
    char* p = realloc(h->bytes, cap);
    if (!p) return -1;
    h->bytes = p;
    h->cap = cap;
  }
  le32((unsigned char*)h->bytes + h->len, (uint32_t)n);
  memcpy(h->bytes + h->len + 4, data, n);
  h->len += 4 + n;
  return 0;
}

static int send_head(struct transfer* t) {
  t->head_sent = 1;
  curl_easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &t->status);
  char* url = NULL;
  curl_easy_getinfo(t->easy, CURLINFO_EFFECTIVE_URL, &url);
  if (!url) url = "";
  char code[24];
  int clen = snprintf(code, sizeof code, "%ld", t->status);
  size_t ulen = strlen(url);
  char* fields = malloc(8 + (size_t)clen + ulen);
  if (!fields) return -1;
  le32((unsigned char*)fields, (uint32_t)clen);
  memcpy(fields + 4, code, (size_t)clen);
  le32((unsigned char*)fields + 4 + clen, (uint32_t)ulen);
  memcpy(fields + 8 + clen, url, ulen);
  int rc = send_frame(NEXIL_FETCH_HEAD, fields, 8 + (size_t)clen + ulen, t->final.bytes, t->final.len);
  free(fields);
  return rc;
}

/* Keeps the headers of the response under way; a new status line (after a
 * redirect or an interim answer) starts them over. The head goes out at
 * the blank line of the response that will not be followed. */
static size_t on_header(char* data, size_t size, size_t count, void* self) {
  struct transfer* t = self;
  size_t n = size * count;
  if (t->head_sent) return n;
  if (n >= 5 && memcmp(data, "HTTP/", 5) == 0) {
    t->final.len = 0;
    t->final.has_location = 0;
  } else if ((n == 2 && data[0] == '\r' && data[1] == '\n') || (n == 1 && data[0] == '\n')) {
    long code = 0;
    curl_easy_getinfo(t->easy, CURLINFO_RESPONSE_CODE, &code);
    int redirect = code >= 300 && code < 400 && t->final.has_location;
    if (code >= 200 && !redirect) {
      if (send_head(t) != 0) {
        t->pipe_lost = 1;
        return 0;
      }
      /* Only a 200's body is wanted. */
      if (t->status != 200) return 0;
    }
  } else {
    const char* colon = memchr(data, ':', n);
    if (colon) {
      size_t klen = (size_t)(colon - data);
      const char* v = colon + 1;
      const char* end = data + n;
      while (v < end && (*v == ' ' || *v == '\t')) ++v;
      while (end > v && (end[-1] == '\r' || end[-1] == '\n' || end[-1] == ' ')) --end;
      if (klen == 8 && strncasecmp(data, "Location", 8) == 0) t->final.has_location = 1;
      if (append(&t->final, data, klen) != 0 || append(&t->final, v, (size_t)(end - v)) != 0) return 0;
    }
  }
  return n;
}

static size_t on_data(char* data, size_t size, size_t count, void* self) {
  struct transfer* t = self;
  size_t n = size * count;
  if (!t->head_sent && send_head(t) != 0) {
    t->pipe_lost = 1;
    return 0;
  }
  if (t->status != 200) return 0;
  if (n > 0 && send_frame(NEXIL_FETCH_DATA, data, n, NULL, 0) != 0) {
    t->pipe_lost = 1;
    return 0;
  }
  return n;
}

static int end(char how, const char* text) {
  send_frame(NEXIL_FETCH_END, &how, 1, text, strlen(text));
  return how == NEXIL_FETCH_OK ? 0 : 1;
}

int main(int argc, char** argv) {
  if (argc < 3 || argc > 5 || (strcmp(argv[2], "http,https") != 0 && strcmp(argv[2], "https") != 0)) {
    return NEXIL_FETCH_USAGE;
  }
  long seconds = kRequestSeconds;
  if (argc == 5) {
    char* end = NULL;
    errno = 0;
    seconds = strtol(argv[4], &end, 10);
    if (errno != 0 || end == argv[4] || *end != '\0' || seconds < 1 || seconds > kRequestSeconds) {
      return NEXIL_FETCH_USAGE;
    }
  }
  /* Run from a memory file, it would be named after the descriptor. */
  prctl(PR_SET_NAME, "nexil-fetch", 0, 0, 0);
  if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) return end(NEXIL_FETCH_FAILED, "cannot start libcurl");
  struct transfer t;
  memset(&t, 0, sizeof t);
  t.easy = curl_easy_init();
  if (!t.easy) return end(NEXIL_FETCH_FAILED, "out of memory");
  char errbuf[CURL_ERROR_SIZE];
  errbuf[0] = '\0';
  curl_easy_setopt(t.easy, CURLOPT_URL, argv[1]);
  curl_easy_setopt(t.easy, CURLOPT_USERAGENT, argc >= 4 && argv[3][0] ? argv[3] : "nexil-cli");
  curl_easy_setopt(t.easy, CURLOPT_TIMEOUT, seconds);
  curl_easy_setopt(t.easy, CURLOPT_FOLLOWLOCATION, 1L);
  curl_easy_setopt(t.easy, CURLOPT_MAXREDIRS, (long)kMaxRedirects);
  curl_easy_setopt(t.easy, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(t.easy, CURLOPT_REDIR_PROTOCOLS_STR, argv[2]);
  curl_easy_setopt(t.easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(t.easy, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(t.easy, CURLOPT_SSL_VERIFYHOST, 2L);
  /* libcurl reads the proxy variables itself, but not this one. */
  const char* ca = getenv("SSL_CERT_FILE");
  if (ca && *ca) curl_easy_setopt(t.easy, CURLOPT_CAINFO, ca);
  curl_easy_setopt(t.easy, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(t.easy, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(t.easy, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(t.easy, CURLOPT_WRITEFUNCTION, on_data);
  curl_easy_setopt(t.easy, CURLOPT_WRITEDATA, &t);

  CURLcode rc = curl_easy_perform(t.easy);
  if (t.pipe_lost) return 1;
  /* A response that is not followed and not a 200 was cut short on
   * purpose once its head was out. */
  if (t.head_sent && t.status != 200) return end(NEXIL_FETCH_OK, "");
  if (rc == CURLE_OK) {
    if (!t.head_sent && send_head(&t) != 0) return 1;
    return end(NEXIL_FETCH_OK, "");
  }
  const char* why = errbuf[0] ? errbuf : curl_easy_strerror(rc);
  return end(rc == CURLE_OPERATION_TIMEDOUT ? NEXIL_FETCH_TIMED_OUT : NEXIL_FETCH_FAILED, why);
}
