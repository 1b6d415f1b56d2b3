/* nexil-fetch: one HTTP(S) request through libcurl, for nexil.
 *
 * nexil itself is linked statically so that it starts in about a
 * millisecond, and a static program cannot load libcurl, which Debian
 * ships shared only. This program links it; nexil carries its bytes and
 * runs it from a memory file for each request, so nothing is installed
 * beside nexil and runs that download nothing never load libcurl.
 *
 * Invocation: nexil-fetch, with no arguments. The request comes on
 * descriptor 3, read to its end before anything is sent: fields, each a
 * 4-byte little-endian length and its bytes, in this order:
 *   URL
 *   METHOD        "GET" or "POST"
 *   REDIRECTS     "http,https" or "https": where a redirect may lead; ""
 *                 follows none, and a 3xx is then the final response
 *   USER-AGENT    "" for "nexil-cli"
 *   SECONDS       decimal, 0 to 900: the transfer's whole time; 0: none
 *   HEAD-SECONDS  decimal, 0 to 86400: how long the final response's
 *                 headers may take once the request is sent; 0: no
 *                 limit of its own
 *   CONNECT       decimal, 0 to 900: the connection's own limit; 0:
 *                 libcurl's
 *   BODY-LENGTH   decimal; -1 for no request body. Otherwise the body is
 *                 that many bytes of standard input, sent as they are
 *                 read, with that Content-Length (a POST only)
 *   BODIES        "200": only a 200's body is sent, and any other
 *                 response stops after its head; "any": every final
 *                 response's body
 *   PROXY         "-": the proxies of the environment as libcurl reads
 *                 them; "": none; otherwise the proxy's URL
 *   then each request header as "Name: value", one field a header.
 * The request's own text goes there rather than on the command line,
 * which any user of the machine can read: its URL or headers may carry a
 * key. SSL_CERT_FILE, when set, names the CA file.
 *
 * Descriptors: standard input is read only for a body. Standard output
 * carries the frames below. Nothing of this program's goes to standard
 * error: only the dynamic loader writes there (its complaint about a
 * missing library, or what LD_DEBUG asks for). The parent turns the
 * complaint into its error and passes anything else on.
 *
 * Frames: a tag byte, the payload's length as 4 bytes little-endian, the
 * payload.
 *   'H' head   once, before any data: the final response's status code as
 *              decimal digits, its effective URL, then each header's name
 *              and value, every field as a 4-byte little-endian length
 *              and its bytes. Not sent when the transfer fails before a
 *              final response.
 *   'D' data   body bytes in order, each frame as soon as libcurl hands
 *              them over; only after a head whose body BODIES asks for.
 *              For any other status the transfer stops after the head.
 *   'E' end    always the last frame: 'O' for a transfer that completed,
 *              or 'F' (failed) or 'T' (timed out) followed by libcurl's
 *              error text.
 * The exit status is 0 after an 'O' end, 1 after a failure and
 * NEXIL_FETCH_USAGE for a request that cannot be read. The parent takes a
 * body as whole only from an 'O' end frame and exit status 0: a child
 * that is killed, crashes or loses the pipe ends in a failure, never in
 * a short body.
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
#include <time.h>
#include <unistd.h>

#include "nexil/prebuilt/fetch/protocol.h"

enum { kMaxSeconds = 900, kMaxHeadSeconds = 86400, kMaxRedirects = 10, kRequestFd = 3 };

struct headers {
  char* bytes; /* the head's payload after the status and URL fields */
  size_t len, cap;
  int has_location;
};

struct request {
  char* text; /* the fields as read, each one's bytes ended by a NUL */
  const char* url;
  const char* method;
  const char* redirects;
  const char* user_agent;
  long seconds, head_seconds, connect_seconds;
  long long body_length;
  int any_body;
  const char* proxy;
  struct curl_slist* headers;
};

struct transfer {
  CURL* easy;
  const struct request* req;
  struct headers final;
  int head_sent;
  long status;
  int pipe_lost;
  long long body_left;
  int sent;              /* the whole request is out */
  struct timespec sent_at;
  int head_timed_out;
};

static void le32(unsigned char* out, uint32_t v) {
  out[0] = (unsigned char)v;
  out[1] = (unsigned char)(v >> 8);
  out[2] = (unsigned char)(v >> 16);
  out[3] = (unsigned char)(v >> 24);
}

static uint32_t get32(const unsigned char* p) {
  return (uint32_t)p[0] | (uint32_t)p[1] << 8 | (uint32_t)p[2] << 16 | (uint32_t)p[3] << 24;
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

static int number(const char* text, long long lo, long long hi, long long* out) {
  char* end = NULL;
  errno = 0;
  long long v = strtoll(text, &end, 10);
  if (errno != 0 || end == text || *end != '\0' || v < lo || v > hi) return -1;
  *out = v;
  return 0;
}

/* The request from descriptor 3, or -1 when it is not one. */
static int read_request(struct request* r) {
  size_t len = 0, cap = 4096;
  unsigned char* raw = malloc(cap);
  if (!raw) return -1;
  for (;;) {
    if (len == cap) {
      if (cap >= NEXIL_FETCH_MAX_META) return -1;
      cap *= 2;
      unsigned char* p = realloc(raw, cap);
      if (!p) return -1;
      raw = p;
    }
    ssize_t n = read(kRequestFd, raw + len, cap - len);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) return -1;
    if (n == 0) break;
    len += (size_t)n;
  }
  close(kRequestFd);
  /* Each field's length prefix becomes room for its NUL. */
  r->text = malloc(len + 1);
  if (!r->text) return -1;
  const char* fields[10];
  size_t nfields = 0, at = 0, out = 0;
  while (at < len) {
    if (len - at < 4) return -1;
    uint32_t n = get32(raw + at);
    at += 4;
    if (n > len - at) return -1;
    char* field = r->text + out;
    memcpy(field, raw + at, n);
    field[n] = '\0';
    if (memchr(field, '\0', n)) return -1;
    at += n;
    out += n + 1;
    if (nfields < 10) {
      fields[nfields++] = field;
    } else {
      struct curl_slist* more = curl_slist_append(r->headers, field);
      if (!more) return -1;
      r->headers = more;
    }
  }
  free(raw);
  if (nfields < 10) return -1;
  long long seconds, head_seconds, connect_seconds;
  r->url = fields[0];
  r->method = fields[1];
  r->redirects = fields[2];
  r->user_agent = fields[3][0] ? fields[3] : "nexil-cli";
  if (number(fields[4], 0, kMaxSeconds, &seconds) != 0 || number(fields[5], 0, kMaxHeadSeconds, &head_seconds) != 0 ||
      number(fields[6], 0, kMaxSeconds, &connect_seconds) != 0 ||
      number(fields[7], -1, INT64_MAX, &r->body_length) != 0) {
    return -1;
  }
  r->seconds = (long)seconds;
  r->head_seconds = (long)head_seconds;
  r->connect_seconds = (long)connect_seconds;
  if (strcmp(r->method, "GET") != 0 && strcmp(r->method, "POST") != 0) return -1;
  if (r->body_length >= 0 && strcmp(r->method, "POST") != 0) return -1;
  if (strcmp(r->redirects, "http,https") != 0 && strcmp(r->redirects, "https") != 0 && r->redirects[0] != '\0') {
    return -1;
  }
  if (strcmp(fields[8], "200") == 0) r->any_body = 0;
  else if (strcmp(fields[8], "any") == 0) r->any_body = 1;
  else return -1;
  r->proxy = fields[9];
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

static int wants_body(const struct transfer* t) { return t->status == 200 || t->req->any_body; }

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
    int redirect = code >= 300 && code < 400 && t->final.has_location && t->req->redirects[0] != '\0';
    if (code >= 200 && !redirect) {
      if (send_head(t) != 0) {
        t->pipe_lost = 1;
        return 0;
      }
      if (!wants_body(t)) return 0;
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
  if (!wants_body(t)) return 0;
  if (n > 0 && send_frame(NEXIL_FETCH_DATA, data, n, NULL, 0) != 0) {
    t->pipe_lost = 1;
    return 0;
  }
  return n;
}

static void mark_sent(struct transfer* t) {
  if (t->sent) return;
  t->sent = 1;
  clock_gettime(CLOCK_MONOTONIC, &t->sent_at);
}

/* The request body from standard input, no more than its length. A body
 * that ends early fails the transfer rather than sending a short one. */
static size_t on_read(char* buf, size_t size, size_t count, void* self) {
  struct transfer* t = self;
  size_t room = size * count;
  if (t->body_left <= 0) {
    mark_sent(t);
    return 0;
  }
  if ((long long)room > t->body_left) room = (size_t)t->body_left;
  for (;;) {
    ssize_t n = read(STDIN_FILENO, buf, room);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return CURL_READFUNC_ABORT;
    t->body_left -= n;
    if (t->body_left == 0) mark_sent(t);
    return (size_t)n;
  }
}

/* Between libcurl's steps, at least once a second while it waits: the
 * headers' own limit, counted from the end of the request. */
static int on_progress(void* self, curl_off_t dltotal, curl_off_t dlnow, curl_off_t ultotal, curl_off_t ulnow) {
  (void)dltotal;
  (void)dlnow;
  (void)ultotal;
  (void)ulnow;
  struct transfer* t = self;
  if (t->head_sent || !t->sent || t->req->head_seconds <= 0) return 0;
  struct timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  double waited = (double)(now.tv_sec - t->sent_at.tv_sec) + (double)(now.tv_nsec - t->sent_at.tv_nsec) / 1e9;
  if (waited < (double)t->req->head_seconds) return 0;
  t->head_timed_out = 1;
  return 1;
}

static int end(char how, const char* text) {
  send_frame(NEXIL_FETCH_END, &how, 1, text, strlen(text));
  return how == NEXIL_FETCH_OK ? 0 : 1;
}

int main(void) {
  struct request req;
  memset(&req, 0, sizeof req);
  if (read_request(&req) != 0) return NEXIL_FETCH_USAGE;
  /* Run from a memory file, it would be named after the descriptor. */
  prctl(PR_SET_NAME, "nexil-fetch", 0, 0, 0);
  if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK) return end(NEXIL_FETCH_FAILED, "cannot start libcurl");
  struct transfer t;
  memset(&t, 0, sizeof t);
  t.req = &req;
  t.easy = curl_easy_init();
  if (!t.easy) return end(NEXIL_FETCH_FAILED, "out of memory");
  char errbuf[CURL_ERROR_SIZE];
  errbuf[0] = '\0';
  curl_easy_setopt(t.easy, CURLOPT_URL, req.url);
  curl_easy_setopt(t.easy, CURLOPT_USERAGENT, req.user_agent);
  if (req.seconds > 0) curl_easy_setopt(t.easy, CURLOPT_TIMEOUT, req.seconds);
  if (req.connect_seconds > 0) curl_easy_setopt(t.easy, CURLOPT_CONNECTTIMEOUT, req.connect_seconds);
  if (req.redirects[0] != '\0') {
    curl_easy_setopt(t.easy, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(t.easy, CURLOPT_MAXREDIRS, (long)kMaxRedirects);
    curl_easy_setopt(t.easy, CURLOPT_REDIR_PROTOCOLS_STR, req.redirects);
  }
  curl_easy_setopt(t.easy, CURLOPT_PROTOCOLS_STR, "http,https");
  curl_easy_setopt(t.easy, CURLOPT_NOSIGNAL, 1L);
  curl_easy_setopt(t.easy, CURLOPT_SSL_VERIFYPEER, 1L);
  curl_easy_setopt(t.easy, CURLOPT_SSL_VERIFYHOST, 2L);
  if (strcmp(req.proxy, "-") != 0) curl_easy_setopt(t.easy, CURLOPT_PROXY, req.proxy);
  /* libcurl reads the proxy variables itself, but not this one. */
  const char* ca = getenv("SSL_CERT_FILE");
  if (ca && *ca) curl_easy_setopt(t.easy, CURLOPT_CAINFO, ca);
  curl_easy_setopt(t.easy, CURLOPT_ERRORBUFFER, errbuf);
  curl_easy_setopt(t.easy, CURLOPT_HEADERFUNCTION, on_header);
  curl_easy_setopt(t.easy, CURLOPT_HEADERDATA, &t);
  curl_easy_setopt(t.easy, CURLOPT_WRITEFUNCTION, on_data);
  curl_easy_setopt(t.easy, CURLOPT_WRITEDATA, &t);
  if (req.headers) curl_easy_setopt(t.easy, CURLOPT_HTTPHEADER, req.headers);
  if (strcmp(req.method, "POST") == 0) {
    t.body_left = req.body_length < 0 ? 0 : req.body_length;
    curl_easy_setopt(t.easy, CURLOPT_POST, 1L);
    curl_easy_setopt(t.easy, CURLOPT_POSTFIELDSIZE_LARGE, (curl_off_t)t.body_left);
    curl_easy_setopt(t.easy, CURLOPT_READFUNCTION, on_read);
    curl_easy_setopt(t.easy, CURLOPT_READDATA, &t);
    if (t.body_left == 0) mark_sent(&t);
  } else {
    mark_sent(&t);
  }
  if (req.head_seconds > 0) {
    curl_easy_setopt(t.easy, CURLOPT_XFERINFOFUNCTION, on_progress);
    curl_easy_setopt(t.easy, CURLOPT_XFERINFODATA, &t);
    curl_easy_setopt(t.easy, CURLOPT_NOPROGRESS, 0L);
  }

  CURLcode rc = curl_easy_perform(t.easy);
  if (t.pipe_lost) return 1;
  if (t.head_timed_out) return end(NEXIL_FETCH_TIMED_OUT, "timeout awaiting response headers");
  /* A response that is not followed and whose body is not wanted was cut
   * short on purpose once its head was out. */
  if (t.head_sent && !wants_body(&t)) return end(NEXIL_FETCH_OK, "");
  if (rc == CURLE_OK) {
    if (!t.head_sent && send_head(&t) != 0) return 1;
    return end(NEXIL_FETCH_OK, "");
  }
  const char* why = errbuf[0] ? errbuf : curl_easy_strerror(rc);
  return end(rc == CURLE_OPERATION_TIMEDOUT ? NEXIL_FETCH_TIMED_OUT : NEXIL_FETCH_FAILED, why);
}
